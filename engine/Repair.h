// The repair engine. One Repair object carries one run over one damaged
// Photoshop document (format version 1, or 2: the large-document format): it finds the thumbnail, every layer
// record, the filter-mask block and the composite image by their signatures,
// and writes each as a small standalone file into a work folder.
//
// Every outcome is reported through the notification "notif" on the centre
// the engine was given; the caller talks back through pauseRepair and
// stopflag, which may be set from any thread.
//
// Where each stage of a run lives (in the order a run takes them):
//   the format's codes, sizes and widths  PsdFormat.h
//   lengths and codes read from input     InputFields.cpp
//   header test; lost header inferred     Header.cpp, HeaderInference.cpp
//   constructors, run, work folder        Run.cpp
//   progress, abort, stop/pause poll      Reporting.cpp
//   guard, write queue, file creation     WriteGuard.cpp, PendingAppends.*
//   signature tests, finds and windows    Signatures.h
//   signature index and windowed scans    SignatureIndex.*, SignatureScan.cpp
//   thumbnail                             Thumbnail.cpp
//   layer stage: section walk             LayerSection.cpp (the filter-mask block too)
//     record search, check and placement  LayerRecordSearch.cpp, LayerRecord.*, LayerPlacement.cpp
//     layer and mask documents            LayerWriter.*, LeadIn.cpp, ChannelWriter.*, ChannelTransfer.cpp,
//                                         LayerIo.h (what the writers see of the run)
//     on several threads                  LayerWorkers.cpp, LayerThreads.h (how many by default)
//   composite: found and decoded          CompositeSearch.cpp, Composite.cpp, CompositeDecoder.cpp, PackBits.*
//   rebuilt layered document              LayeredDocument.*, LayeredChannels.*, LayerExtraData.*,
//                                         LayeredChannelWorkers.cpp (its channels on several threads),
//                                         LayeredChannelsAhead.* (its stored channels copied while
//                                         the layer stage runs), PlacedChannelIo.h (writes at offsets),
//                                         SalvagedLayer.h, Flattening.*
//   result list                           ResultList.cpp
#pragma once

#include <atomic>
#include <initializer_list>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/LayerIo.h"
#include "engine/PendingAppends.h"
#include "engine/PsdFormat.h"
#include "engine/SalvagedLayer.h"
#include "engine/SignatureIndex.h"
#include "platform/Files.h"
#include "platform/Notifications.h"

namespace belvix {

struct LayerRecord;
struct PlacedRecord;
struct LayerDocumentSettings;
struct LayerOutcome;
class LayeredChannelsAhead;

class Repair : public LayerIo {
public:
    Repair();
    explicit Repair(NotificationCenter& center);
    ~Repair();
    Repair(const Repair&) = delete;
    Repair& operator=(const Repair&) = delete;

    // --- document layout and header test -----------------------------------
    // True when the first 26 bytes of the file are a version-1 header with an
    // accepted depth and colour mode, or a version-2 header whose sides are
    // at most 300000. Leaves no state in the object.
    bool isFileValidAtPath(const std::string& path) const;
    // Big-endian number of n bytes (4: signed 32-bit, 2: unsigned 16-bit).
    static int64_t sizeOfLength(const uint8_t* bytes, int n);

    // --- the run ------------------------------------------------------------
    // The whole repair, on the calling thread; returns when the run is over.
    void repairFileAtPath_andSaveAtPath(const std::string& documentPath, const std::string& workFolder);
    void reapairImagesAtPath_andSaveAtPath(const std::string& documentPath, const std::string& workFolder);

    // Tests that run one stage alone prepare the engine the way the run does,
    // through this one door.
    struct TestAccess {
        static void prepareRun(Repair& repair, const std::string& documentPath, const std::string& workFolder) {
            repair.prepareRun(documentPath, workFolder);
        }
    };

    // --- reporting, pause, stop and abort -----------------------------------
    void postNotification(double percent);
    void abortProgram();
    bool pauseRepair() const { return pauseRepair_.load(); }
    void setPauseRepair(bool value) { pauseRepair_.store(value); }
    bool stopflag() const { return stopflag_.load(); }
    void setStopflag(bool value) { stopflag_.store(value); }
    // Replaces the free-space query of the guard (tests simulate a full disk).
    // A replaced query counts in bytes: a file of n bytes takes n of them.
    void setFreeSpaceQuery(FreeSpaceQuery query) {
        freeSpaceQuery_ = std::move(query);
        freeSpaceInBytes_ = true;
    }
    // How many threads write the layer documents (1: all on the run's
    // thread). The run's files, notifications and result list are the same
    // whatever the number.
    void setThreads(unsigned threads) { threads_ = threads == 0 ? 1 : threads; }
    unsigned threads() const { return threads_; }
    // The free bytes, beyond twice what the layer documents still to write
    // could take, below which the layer stage goes on on one thread, under
    // the write-by-write guard (tests make it small).
    void setParallelMargin(uint64_t bytes) { parallelMargin_ = bytes; }

    // --- thumbnail ----------------------------------------------------------
    void thumbnail_Image();
    int64_t search_8BIM040C(int64_t start, int64_t length);
    void thumbnailImage(int64_t offset, int64_t length);

    // --- composite ----------------------------------------------------------
    void mainImage();
    // Copies from `start` to the end of the input, but never more than
    // `limit` bytes.
    void readDAtaUptoEndFileAndStoreForMainImage(const ReadHandle& input, int64_t start, AppendHandle& output,
                                                 int64_t limit = INT64_MAX);

    // --- result list ----------------------------------------------------------
    std::vector<FileRecord> listImages();

    // --- the rebuilt layered document ---------------------------------------------
    // "<name>_layered.psd" (".psb" when version 2 is needed): the salvaged
    // layers, in place and named, over the salvaged (or flattened) composite.
    void layeredDocument();

    // --- layer section --------------------------------------------------------
    void layerAndMaskImage();
    int64_t search_8BIMOffset(int64_t start, int64_t length);
    void findLast8BIM(int64_t start, int64_t length);
    int64_t search_8BIMnorm(int64_t start, int64_t length);
    int16_t countAndFindOffsetOf8BIMnorm(int64_t start, int64_t length);
    int64_t search_8BIMFMsk(int64_t start, int64_t length);

    // --- layer documents --------------------------------------------------------
    void imageOfLayer(int64_t signatureOffset);
    void layerImages(AppendHandle& output, int64_t start, int64_t count);
    static int16_t channelNumber(const uint8_t* bytes, int length);
    void decodeImage(const std::string& path, int64_t leadInLength);

    // --- the run's state, in plain fields ---------------------------------------
    static constexpr int kRecordTableSize = 500;

    std::string recoverFileLocationField;  // work folder; empty = the abort mark
    uint64_t freeSpace = 0;                // last answer of the free-space guard
    uint64_t refusedBytes = 0;             // size of the write the guard last refused
    int64_t last8BIMOffset = 0;
    ReadHandle fileHandle;
    std::string filePath;
    int64_t headerOffset = 0;
    int64_t ColorModeOffset = 0;
    int64_t imageResourceOffset = 0;
    int64_t layerAndMaskOffset = 0;
    int64_t mainImageOffset = 0;
    int64_t colorModeSize = 0;
    int64_t sizeOfImageResource = 0;
    int64_t sizeOFLayerAndMask = 0;
    uint8_t fileHeaderInformation[psd::kHeaderSize] = {};
    uint8_t temporary[4] = {};
    int64_t offset8BIMnorm[kRecordTableSize] = {};
    int32_t layer_counter = 0;
    int64_t noOfLayer = 0;
    int64_t layerStart = 0;
    int64_t fileSize = 0;
    std::vector<std::string> mutableStringArray;
    std::vector<std::string> mainFileArray;
    double offsetForProgressBar = 0;
    bool boolValue = false;
    std::string tempLocation;
    std::string fileName;
    uint64_t totalFilesSize = 0;
    // The first 26 bytes failed the header test and the run goes on with a
    // header inferred from the rest of the document.
    bool headerInferred = false;
    // Every record the layer stage accepted, in file order (bottom first).
    std::vector<SalvagedLayer> salvagedLayers;
    std::string layeredDocumentPath;  // "" until written
    size_t recordsOnWorkers = 0;      // layer records the run wrote on worker threads
    bool channelsWrittenAhead = false;  // the rebuilt document took channel data written ahead
    // What the result list says of a file beyond its path: its kind and the
    // name of the layer it holds.
    struct ResultDetail {
        std::string kind;
        std::string layerName;
    };
    std::map<std::string, ResultDetail> resultDetails;

private:
    // The run's set-up, before its first stage: the input opened, its name
    // fitted, the work folder made afresh (the run is aborted when it cannot
    // be made), and nothing of an earlier run kept.
    void prepareRun(const std::string& documentPath, const std::string& workFolder);

    // --- what the layer-document writers see (LayerIo) ----------------------
    const ReadHandle& input() const override { return fileHandle; }
    int64_t inputSize() const override { return fileSize; }
    bool aborted() const override { return recoverFileLocationField.empty(); }
    // Creates a salvaged file in the work folder. A file that cannot be
    // created would take no write (appends to it go nowhere) and be listed
    // all the same: the run is aborted instead, and the answer is false.
    [[nodiscard]] bool createSalvagedFile(const std::string& path, const std::vector<uint8_t>& contents = {});
    // The free-space guard: true when the volume holding the work folder has
    // more than `bytes` free; otherwise aborts the run and answers false.
    bool guardAllows(uint64_t bytes) override;
    // One guarded write of the copy and decode loops: queued, and decided
    // by the guard when the queue is flushed (see PendingAppends). Nothing
    // is queued once the run has been aborted.
    void guardedAppend(AppendHandle& output, const uint8_t* bytes, size_t count) override;
    void guardedAppend(AppendHandle& output, const std::vector<uint8_t>& bytes) {
        guardedAppend(output, bytes.data(), bytes.size());
    }
    // Guarded writes gathered by a writer, queued without a copy; `block`
    // comes back empty.
    void guardedAppend(AppendHandle& output, WriteBlock& block) override;
    bool writesQueued() const override { return !pending_.empty(); }
    void abortRun() override {
        if (!aborted()) abortProgram();
    }
    // Writes what the guard allows of the queue; aborts the run when it
    // refuses a write or the file takes fewer bytes. Called at the end of
    // every copy or decode, before every notification, guard query and file
    // operation, and when the queue is full.
    void flushOutput() override;
    // The stop/pause poll: true when the loop must end (stop); sleeps while
    // paused.
    bool stopRequestedAfterPause() override;
    void progressAt(int64_t offset) override { reportProgressAt(static_cast<double>(offset)); }

    uint64_t queryFreeSpace();
    // The unit in which the work folder's volume hands out space (1 when the
    // free space is counted in bytes).
    uint64_t spaceUnit();
    void reportProgressAt(double offset);
    // Reads 4 bytes at `offset` into `temporary` and converts them.
    int64_t readLengthAt(int64_t offset);
    // The document's layout version, from the header the run works with,
    // and the field widths that go with it.
    psd::Version version() const { return psd::HeaderView(fileHeaderInformation).layoutVersion(); }
    psd::Widths widths() const override { return psd::widthsFor(version()); }
    // A length of the version's section width (the layer and mask section,
    // the layer info): readLengthAt in version 1; in version 2 an 8-byte
    // length, limited so that offsets computed from it cannot overflow.
    int64_t readSectionLengthAt(int64_t offset);
    // The length of the additional block whose signature is at `block`
    // (4 or 8 bytes after signature and key, by the version and key), and
    // the size of the block's header; false when it cannot be read.
    bool readBlockLengthAt(int64_t block, int64_t& length, int64_t& headerSize);
    // The end of the additional block at `block`, by its stored length.
    int64_t blockEndAt(int64_t block);
    // The version a salvaged document of a version-2 source is written in:
    // version 2 only when it needs it (a side over 30000, or more image data
    // than a version-1 document can hold), so that readers without version-2
    // support open it. A version-1 source always gives version 1.
    psd::Version outputVersion(int64_t height, int64_t width, int64_t imageBytes) const;
    // `header` with the version field set to the output version (a
    // version-1 source's header is left as it is).
    void setOutputVersion(uint8_t header[psd::kHeaderSize], int64_t imageBytes) const;
    static psd::Version outputVersion(psd::Version source, int64_t height, int64_t width, int64_t imageBytes);

public:
    // The same for a source of layout version `source`.
    static void setOutputVersion(uint8_t header[psd::kHeaderSize], psd::Version source, int64_t imageBytes);
    // Appends bytes [from, from + count) of `input` to `output` in blocks,
    // without the guard (the caller asked it once for all of them); ends
    // where the input ends. Fails when an append fails.
    [[nodiscard]] static FileResult appendUnguarded(const ReadHandle& input, int64_t from, int64_t count,
                                                    AppendHandle& output);

private:
    // Reads 2 bytes at `offset` and tells whether they are a compression code
    // that starts channel or image data (00 00 or 00 01; with `zipToo` also
    // 00 02 and 00 03).
    bool compressionCodeAt(int64_t offset, bool zipToo);
    // Offset of the first "8BPS" 00 01 / 00 02 after the header: an embedded
    // document, whose records are not this document's. INT64_MAX when none.
    int64_t embeddedDocumentOffset();
    // The windowed signature scan shared by the layer-stage searches: windows
    // of 1032 bytes, 1024 apart; answers the lowest offset at which "8BIM"
    // followed by bytes accepted by `tailMatches` lies wholly in a window, or
    // 0. `tailLength` is how many bytes after "8BIM" the test needs.
    // Scans of several windows for a blend or filter-mask signature are
    // answered from the signature index where it can.
    enum class IndexedSignature { None, BlendMode, FilterMask };
    // `block64`: look for "8B64" instead of "8BIM" (version 2 blocks).
    int64_t windowedScan(int64_t start, int64_t length, int tailLength, bool (*tailMatches)(const uint8_t*),
                         bool pollInSingleWindow, IndexedSignature indexed = IndexedSignature::None,
                         bool block64 = false);
    // The index of the document's signatures, built by its first use in a run.
    const SignatureIndex& signatureIndex();
    // The colour mode data length as salvaged documents carry it: the stored
    // length, limited to the bytes the file really holds after offset 30.
    int64_t colourModeLengthForOutput();
    // Writes the lead-in every salvaged document starts with: `header` (26
    // bytes), the colour mode section of the input, and the fixed block of
    // empty image resources, empty layer section and compression 0 (in the
    // layout of the header's version). The guard is asked once for the whole
    // lead-in. False when refused, or when the file cannot be created or
    // written whole; the run is then aborted.
    [[nodiscard]] bool writeLeadIn(const std::string& path, const uint8_t header[psd::kHeaderSize]);
    // The length of that lead-in.
    int64_t leadInLength(const uint8_t header[psd::kHeaderSize]);

    // Writes the layer and mask documents of a record whose channel data
    // begin at layerStart, numbered layer_counter, on the run's thread.
    void writeLayerDocuments(const LayerRecord& record);
    // What every layer document of the run shares.
    LayerDocumentSettings layerDocumentSettings();
    // Takes the outcome of one record's documents into the run: its files
    // in the result list, its place in the rebuilt document.
    void acceptLayerOutcome(LayerOutcome&& outcome);
    // The placed records from `first` on, written by the worker threads
    // while the volume has room for them with a wide margin; answers the
    // first record left for the run's thread (records.size() when none).
    size_t writeLayersOnWorkers(const std::vector<PlacedRecord>& records, size_t first);
    // Starts writing the rebuilt document's channel data ahead, beside the
    // workers, when every record's channels are expected to go in as stored
    // and the volume has room for it all twice over besides the layer
    // documents still to write (`stillToWrite`); answers the bytes it may
    // take meanwhile, 0 when not started.
    uint64_t startLayeredChannelsAhead(const std::vector<PlacedRecord>& records, uint64_t stillToWrite);
    // The records of the layer section in file order: those the record
    // check found, and records between them whose channel list is damaged,
    // found from where the previous record ends; each with its channel data
    // placed. Sets layerStart to the first layer's channel data.
    std::vector<PlacedRecord> placeLayerRecords(int64_t filterMask, int64_t storedEnd);
    // Where a record ends, by the extra data length after its signature.
    int64_t recordEndAt(int64_t signature);
    // How the image data at `offset` fit the header: an exact fit ends at
    // the end of the file, a cut one runs past it.
    enum class CompositeFit { None, Cut, Exact };
    CompositeFit compositeFitAt(int64_t offset);
    // The end of the layer and mask section by the length stored before the
    // record that starts at `firstRecordStart`; 0 when there is none.
    int64_t layerAndMaskEndBefore(int64_t firstRecordStart);
    // The end of the image resources by a walk over their blocks; 0 when
    // they do not begin with a block.
    int64_t resourcesEndByBlocks();
    // The end of the layer and mask section that follows those resources.
    int64_t sectionEndByResources();
    // `chosen` when its image data fit, else the first of `others` that
    // fits better (an exact fit before a cut one); `chosen` when none does.
    int64_t checkedCompositeOffset(int64_t chosen, std::initializer_list<int64_t> others);

    // --- the composite's coded data, decoded as they are read ------------------
    // The coded copy of the composite is not written: the guard decides its
    // writes as if it were (they count as taken, phantomBytes_), and only a
    // copy the guard cuts short is written, as far as the guard allowed it.
    // Answers the coded bytes the copy holds, or -1 once it has been cut
    // short (the run is then aborted). `codedFileSize` is the copy's lead-in.
    int64_t copyCodedCompositeUnwritten(AppendHandle& output, int64_t start, int64_t limit, int64_t codedFileSize);
    // Appends [start, start + count) of the input to `output`, unguarded.
    void appendInputRange(AppendHandle& output, int64_t start, int64_t count);
    // decodeImage of a coded copy that holds only its lead-in: the coded
    // rows are `coded` in the input.
    void decodeImage(const std::string& path, int64_t leadInLength, const ByteRange* coded);

    // --- a lost header ------------------------------------------------------
    // The header test on 26 bytes alone.
    static bool headerPasses(const uint8_t header[psd::kHeaderSize]);
    // Reads the header and the first two section lengths (colour mode data,
    // image resources) as the run starts; answers the resources length.
    int64_t readHeaderAndSections();
    // Replaces fileHeaderInformation with a header inferred from the rest of
    // the document; false when nothing of a document is recognisable.
    // `probeOnly`: only that answer, from the start of the file.
    bool inferHeader(bool probeOnly);
    // The data of image resource `id` (offset, and its length), 0 if none.
    int64_t findResource(uint16_t id, int64_t& dataLength);
    // The depth channel k of `record` is stored in (its data at
    // `dataStart`); 0 when its data do not tell.
    int depthOfChannel(const LayerRecord& record, int k, int64_t dataStart);
    // Image data at `offset` that fit the header exactly, first row included.
    bool compositeFitsHeader(int64_t offset);
    // Run-length image data at `offset` whose row table ends at the end of
    // the file: how many rows, and how long the first decodes.
    bool rowTableToEnd(int64_t offset, int64_t& rows, int64_t& firstRowBytes);
    bool compositeSizeKnown_ = false;  // an inferred header's sizes are confirmed by the composite
    int64_t inferredImageOffset_ = 0;

    friend class LayeredDocumentWriter;

    NotificationCenter* center_;
    FreeSpaceQuery freeSpaceQuery_;
    bool freeSpaceInBytes_ = false;  // false: the volume's own allocation unit
    std::atomic<bool> pauseRepair_{false};
    std::atomic<bool> stopflag_{false};
    int64_t embeddedDocument_ = -1;
    PendingAppends pending_;
    // Bytes the guard counts as taken beyond what the work folder holds: the
    // volume's units an unwritten coded copy of the composite would take.
    uint64_t phantomBytes_ = 0;
    // The rebuilt document's channel data written ahead; taken by the
    // document, or removed once the run is past it.
    std::unique_ptr<LayeredChannelsAhead> layeredAhead_;
    SignatureIndex signatureIndex_;  // cache of embeddedDocumentOffset(); -1 = not yet looked for
    unsigned threads_ = 1;
    uint64_t parallelMargin_ = uint64_t(256) << 20;
};

}  // namespace belvix
