// The engine's constructors and the run's main sequence: prepare the run
// (input, work folder, nothing of an earlier run kept), read the header and
// the first section lengths, run the thumbnail, layer and composite stages,
// then report 100 %, list the results and report completion.
#include "engine/Repair.h"

#include <cstring>

#include "engine/LayeredChannelsAhead.h"
#include "engine/PsdFormat.h"
#include "platform/FittedName.h"
#include "platform/Log.h"

namespace belvix {

namespace {
// The longest name formed from the document's name: the decoder's transient
// copy of the composite, "decode_<name>_repaired.psd".
constexpr size_t kLongestNameAddition = sizeof "decode_" - 1 + sizeof "_repaired.psd" - 1;
}  // namespace

Repair::Repair() : Repair(NotificationCenter::defaultCenter()) {}

Repair::~Repair() = default;

Repair::Repair(NotificationCenter& center) : center_(&center), freeSpaceQuery_(files::systemFreeSpace) {
    setPauseRepair(false);
    setStopflag(false);
}

void Repair::repairFileAtPath_andSaveAtPath(const std::string& documentPath, const std::string& workFolder) {
    reapairImagesAtPath_andSaveAtPath(documentPath, workFolder);
}

void Repair::prepareRun(const std::string& documentPath, const std::string& workFolder) {
    layeredAhead_.reset();  // an earlier run's copy, should one be left
    filePath = documentPath;
    recoverFileLocationField = workFolder;
    tempLocation = workFolder;
    // A long document name is shortened, so that every file named after it
    // can be created in the work folder.
    fileName = fittedName(paths::lastComponent(documentPath), kMaxNameBytes - kLongestNameAddition);
    fileSize = files::size(filePath);

    // An empty work folder path would make every output path relative to the
    // current folder; treat it like a folder that cannot be created.
    if (!workFolder.empty()) {
        // A folder that cannot be removed fails its creation below, or is
        // used as it is: creation decides.
        (void)files::remove(workFolder);
        // Without the folder no file of the run can be created, and writes
        // to files that were never created go nowhere: the run is aborted
        // (the front ends say it cannot write there) rather than complete
        // with a list of files that do not exist.
        if (!files::createDirectory(workFolder, false)) abortProgram();
    }

    // Nothing found in an earlier run's document carries over.
    signatureIndex_.clear();
    embeddedDocument_ = -1;
    refusedBytes = 0;
    phantomBytes_ = 0;

    headerOffset = 0;
    ColorModeOffset = psd::kColourModeOffset;
    imageResourceOffset = layerAndMaskOffset = mainImageOffset = 0;
    mutableStringArray.clear();
    mainFileArray.clear();
    salvagedLayers.clear();
    layeredDocumentPath.clear();
    recordsOnWorkers = 0;
    channelsWrittenAhead = false;
    resultDetails.clear();

    fileHandle = ReadHandle(filePath);
}

int64_t Repair::readHeaderAndSections() {
    // A file shorter than the header leaves zeros, not an earlier run's bytes.
    std::memset(fileHeaderInformation, 0, sizeof fileHeaderInformation);
    fileHandle.readAt(headerOffset, fileHeaderInformation, sizeof fileHeaderInformation);
    colorModeSize = readLengthAt(ColorModeOffset) + psd::kShortLengthSize;
    imageResourceOffset = colorModeSize + psd::kColourModeOffset;
    return readLengthAt(imageResourceOffset);
}

void Repair::reapairImagesAtPath_andSaveAtPath(const std::string& documentPath, const std::string& workFolder) {
    prepareRun(documentPath, workFolder);
    const int64_t resourcesLength = readHeaderAndSections();

    // A header that fails the test is inferred from the rest; a file with
    // nothing recognisable ends the run here, without any notification.
    headerInferred = false;
    if (!headerPasses(fileHeaderInformation)) {
        sizeOfImageResource = resourcesLength;
        if (!inferHeader(false)) return;
        headerInferred = true;
    }
    sizeOfImageResource = resourcesLength;

    if (!aborted()) thumbnail_Image();
    if (!aborted()) layerAndMaskImage();
    if (!aborted()) {
        logLine("run: file_size=%llu", static_cast<unsigned long long>(fileSize));
        logLine("run: image_data_offset=%llu", static_cast<unsigned long long>(mainImageOffset));
        // An inferred header's sizes must be confirmed by the image data.
        const bool compositeKnown = !headerInferred || (compositeSizeKnown_ && compositeFitsHeader(mainImageOffset));
        if (mainImageOffset < fileSize && compositeKnown) mainImage();
    }
    // The rebuilt document comes last: it is made of what the stages wrote.
    if (!aborted() && !stopflag()) layeredDocument();
    layeredAhead_.reset();  // channel data written ahead and not taken

    reportProgressAt(static_cast<double>(fileSize));
    std::vector<FileRecord> files = listImages();
    if (!stopflag()) center_->post(kRepairNotification, CompletionPayload{"Repair Completed", std::move(files), totalFilesSize});
}

}  // namespace belvix
