// Repairs that run out of disk space for real: the work folder lies on the
// small tmpfs that main() mounted, the engine asks its own free-space query
// (statvfs), and the documents salvage a few MiB, far more than fits.
//
// Driving the engine: the run reports the abort once, its files so far are
// byte-exact prefixes of what a run on a roomy disk writes, every document
// stops where one of its guarded pieces ended, and the stop comes at the
// first piece the volume no longer has room for (the write model in
// WriteModel.h says which). A ballast file on the tmpfs moves the point
// where the disk fills into each kind of piece in turn.
//
// Through belvix-repair: with TMPDIR on the tmpfs, the run counts as
// "unrepair" (exit status 1), nothing of it is saved or left behind, and it
// ends well within a deadline.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <cerrno>
#include <cstring>
#include <sys/vfs.h>
#include <thread>
#include <variant>

#include "TmpfsSandbox.h"
#include "WriteModel.h"
#include "engine/Repair.h"
#include "support/FileContents.h"
#include "support/JsonValue.h"
#include "support/OutputChecks.h"
#include "support/PsdBuilder.h"
#include "support/Spawn.h"
#include "support/TempFolder.h"

namespace belvix::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kDeadlineSeconds = 120;  // a run here takes well under a second; ASan a few
constexpr uint64_t kTmpfsPages = kTmpfsBytes / kTmpfsPage;

// --- the documents -------------------------------------------------------

Bytes fakeThumbnail(size_t size, uint8_t seed) {
    Bytes jpeg(size);
    for (size_t i = 0; i < size; ++i) jpeg[i] = uint8_t(seed + i * 13 + (i >> 7));
    jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[size - 2] = 0xFF, jpeg[size - 1] = 0xD9;
    return jpeg;
}

// A raw composite of 2.3 MiB after a thumbnail of 9000 bytes (8 pieces and a
// tail) and three layers: uncompressed with transparency (6500-byte planes),
// run-length coded with transparency (14000-byte planes, the mask document
// gets 42000 bytes through one writer), run-length coded without (planes of
// exactly 4096 bytes).
Document rawCompositeDocument() {
    Document d;
    d.height = 768;
    d.width = 1024;
    d.thumbnailJpeg = fakeThumbnail(9000, 3);
    d.layers.push_back(patternLayer(0, 0, 50, 130, {-1, 0, 1, 2}, Coding::Raw, 11));
    d.layers.push_back(patternLayer(10, 10, 110, 150, {-1, 0, 1, 2}, Coding::Rle, 23));
    d.layers.push_back(patternLayer(0, 0, 64, 64, {0, 1, 2}, Coding::Rle, 37));
    d.composite = patternPlane(3 * 768, 1024, 41);
    d.compositeCompression = 0;
    return d;
}

// A run-length composite that codes to 40 KiB and decodes to 2.3 MiB (rows
// of runs, 16 bytes each coded, and four literal rows of 1032: the coded
// copy ends with a piece of 4064 bytes that takes a page of its own), with
// 20 bytes of colour mode data (lead-ins of 68 bytes), a 1500-byte thumbnail
// (a tail only), a coded layer with transparency and a layer whose colour
// channels are uncompressed but whose transparency is coded.
Document rleCompositeDocument() {
    Document d;
    d.height = 768;
    d.width = 1024;
    for (int i = 0; i < 20; ++i) d.colourModeData.push_back(uint8_t(200 + i));
    d.thumbnailJpeg = fakeThumbnail(1500, 5);
    d.layers.push_back(patternLayer(0, 0, 40, 32, {-1, 0, 1, 2}, Coding::Rle, 53));
    Layer mixed = patternLayer(5, 5, 45, 105, {-1, 0, 1, 2}, Coding::Raw, 67);
    mixed.channels[0].coding = Coding::Rle;
    d.layers.push_back(mixed);
    d.composite.resize(size_t(3) * 768 * 1024);
    for (size_t row = 0; row < size_t(3) * 768; ++row)
        for (size_t x = 0; x < 1024; ++x)
            d.composite[row * 1024 + x] = row % 700 == 5 ? uint8_t(x * 7 + row) : uint8_t(row * 3 + (x / 128) * 17);
    d.compositeCompression = 1;
    return d;
}

// --- files and folders ---------------------------------------------------

std::map<std::string, Bytes> folderContents(const std::string& folder) {
    std::map<std::string, Bytes> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) out[entry.path().filename().string()] = readFile(entry.path());
    return out;
}

uint64_t freeBytes(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return 0;
    return uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

void removeContents(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

// Runs `body` on this thread; should it not return within the deadline the
// whole test program ends with a message (a thread cannot be killed).
template <class Body>
void withinDeadline(const std::string& what, Body body) {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::duration<double>(kDeadlineSeconds), [&] { return done; })) {
            std::fprintf(stderr, "FAILED: %s did not end within %.0f s: the run spins or hangs\n", what.c_str(), kDeadlineSeconds);
            std::_Exit(1);
        }
    });
    body();
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
}

std::string sizesText(const std::map<std::string, ModelFile>& files) {
    std::string text;
    for (const auto& [name, file] : files) text += "  \"" + name + "\" " + std::to_string(file.size) + "\n";
    return text.empty() ? "  (nothing)\n" : text;
}

std::string sizesText(const std::map<std::string, Bytes>& files) {
    std::string text;
    for (const auto& [name, bytes] : files) text += "  \"" + name + "\" " + std::to_string(bytes.size()) + "\n";
    return text.empty() ? "  (nothing)\n" : text;
}

bool sameNamesAndSizes(const ModelState& state, const std::map<std::string, Bytes>& actual) {
    if (state.files.size() != actual.size()) return false;
    for (const auto& [name, bytes] : actual) {
        auto it = state.files.find(name);
        if (it == state.files.end() || it->second.size != int64_t(bytes.size())) return false;
    }
    return true;
}

// --- one document, its model and what a roomy run writes ------------------

struct Subject {
    std::string name;
    Document doc;
    Built built;
    std::string path;  // the document, on the ordinary disk
    WriteModel model;
    std::map<size_t, std::string> stepContent;
    std::vector<ModelState> cuts;
    std::map<std::string, Bytes> reference;  // content name -> complete bytes
    int roomyAborts = 0, roomyCompletions = 0;
};

// Posts of one run, in order.
struct Posts {
    std::vector<Payload> all;
    int count(size_t kind) const {
        int n = 0;
        for (const Payload& p : all) n += p.index() == kind;
        return n;
    }
};
constexpr size_t kAbort = 1, kCompletion = 2;

void runEngine(const std::string& document, const std::string& work, Posts& posts) {
    NotificationCenter center;
    center.addObserver(kRepairNotification, [&](const Payload& p) { posts.all.push_back(p); });
    Repair repair(center);  // its own free-space query: statvfs
    withinDeadline("the repair of " + document, [&] { repair.repairFileAtPath_andSaveAtPath(document, work); });
}

class FullDisk : public ::testing::Test {
protected:
    static inline TempFolder* scratch = nullptr;  // documents and roomy runs, on the ordinary disk
    static inline std::vector<Subject>* subjects = nullptr;

    static void SetUpTestSuite() {
        scratch = new TempFolder;
        subjects = new std::vector<Subject>;
        const std::pair<std::string, Document> docs[] = {{"raw-composite.psd", rawCompositeDocument()},
                                                                      {"rle-composite.psd", rleCompositeDocument()}};
        for (const auto& [name, doc] : docs) {
            Subject s;
            s.name = name;
            s.doc = doc;
            s.built = build(doc);
            s.path = scratch->file(name, s.built.bytes);

            Posts posts;
            const std::string roomy = scratch->path() + "/roomy-" + name;
            runEngine(s.path, roomy, posts);
            s.roomyAborts = posts.count(kAbort);
            s.roomyCompletions = posts.count(kCompletion);
            s.reference = folderContents(roomy);
            const auto layered = s.reference.find(name + "_layered.psd");
            s.model = modelOf(s.doc, s.built, name, layered == s.reference.end() ? 0 : int64_t(layered->second.size()));
            s.stepContent = s.model.contentOfSteps();
            s.cuts = s.model.everyCut();
            const int64_t leadIn = 48 + int64_t(doc.colourModeData.size());
            const size_t codedStart = s.built.imageDataOffset + 2 + 2 * size_t(doc.channels) * size_t(doc.height);
            Bytes coded(s.reference[name + "_repaired.psd"].begin(), s.reference[name + "_repaired.psd"].begin() + leadIn);
            coded.insert(coded.end(), s.built.bytes.begin() + long(codedStart), s.built.bytes.end());
            s.reference[kCodedComposite] = coded;
            subjects->push_back(std::move(s));
        }
    }
    static void TearDownTestSuite() {
        delete subjects;
        delete scratch;
        subjects = nullptr;
        scratch = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(tmpfsRoot().empty());
        struct statfs fsInfo {};
        ASSERT_EQ(::statfs(tmpfsRoot().c_str(), &fsInfo), 0);
        ASSERT_EQ(fsInfo.f_type, 0x01021994) << tmpfsRoot() << " is no tmpfs";
        ASSERT_EQ(uint64_t(fsInfo.f_blocks) * fsInfo.f_bsize, kTmpfsBytes);
        removeContents(tmpfsRoot());
    }
    void TearDown() override { removeContents(tmpfsRoot()); }
};

// The model agrees with what a run on a roomy disk writes; without this the
// checks below would prove nothing.
TEST_F(FullDisk, TheWriteModelMatchesARoomyRun) {
    for (const Subject& s : *subjects) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.roomyAborts, 0);
        EXPECT_EQ(s.roomyCompletions, 1);
        std::map<std::string, Bytes> roomy = s.reference;
        roomy.erase(kCodedComposite);
        const ModelState complete = s.cuts.back();
        EXPECT_TRUE(sameNamesAndSizes(complete, roomy)) << "model:\n" << sizesText(complete.files) << "roomy run:\n" << sizesText(roomy);
        uint64_t total = 0;
        for (const auto& [name, bytes] : roomy) total += bytes.size();
        EXPECT_GT(total, 2 * kTmpfsBytes) << "the salvage must not fit on the tmpfs";
        EXPECT_EQ(s.reference.at(s.name + "_repaired.psd").size(), 48 + s.doc.colourModeData.size() + s.doc.composite.size());
    }
}

// Where the disk is to fill up.
enum class Where {
    Unballasted,  // no ballast: wherever the document's own salvage fills the tmpfs
    AtLeadIn,     // the guard refuses the target's lead-in: the target is never created
    Halfway,      // about half of the target is written
};

struct Case {
    const char* label;
    size_t subject;
    std::string target;  // reference content of the file that is cut
    Where where;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// The ballast (in pages) that makes a run on the tmpfs stop where the case
// asks, by the model; UINT64_MAX when no ballast does.
uint64_t ballastFor(const Subject& s, const Case& c) {
    const auto refusedIn = [&](const ModelState& end) {
        return end.aborted && s.stepContent.at(end.refusedStep) == c.target;
    };
    if (c.where == Where::Unballasted) return refusedIn(s.model.onTmpfs(kTmpfsPages, 0)) ? 0 : UINT64_MAX;

    uint64_t best = UINT64_MAX;
    int64_t bestDistance = INT64_MAX;
    const int64_t complete = int64_t(s.reference.at(c.target).size());
    for (uint64_t ballast = 0; ballast < kTmpfsPages; ++ballast) {
        const ModelState end = s.model.onTmpfs(kTmpfsPages, ballast);
        if (!refusedIn(end)) continue;
        const bool atLeadIn = s.model.steps[end.refusedStep].creates;
        if (c.where == Where::AtLeadIn) {
            if (atLeadIn) return ballast;
            continue;
        }
        if (atLeadIn) continue;
        int64_t size = 0;  // of the target when the disk is full
        for (const auto& [name, file] : end.files)
            if (file.content == c.target) size = file.size;
        const int64_t distance = std::llabs(size - complete / 2);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = ballast;
        }
    }
    return best;
}

// One run of a case on the tmpfs, and what it left.
struct CutRun {
    uint64_t ballast = 0;                 // pages taken before the run
    ModelState predicted;                 // by the model: where the volume has no room
    Posts posts;
    std::vector<std::string> top;         // what the tmpfs holds at its top
    std::map<std::string, Bytes> folder;  // the work folder
    uint64_t freeAfter = 0;
    std::vector<const ModelState*> reached;  // the model's states with that folder
};

class FullDiskCut : public FullDisk, public ::testing::WithParamInterface<Case> {
protected:
    const Subject& subject() const { return (*subjects)[GetParam().subject]; }

    CutRun runCase() {
        const Subject& s = subject();
        CutRun run;
        run.ballast = ballastFor(s, GetParam());
        if (run.ballast == UINT64_MAX) {
            ADD_FAILURE() << "no ballast makes the disk fill where this case wants it";
            return run;
        }
        run.predicted = s.model.onTmpfs(kTmpfsPages, run.ballast);
        const std::string root = tmpfsRoot();
        if (run.ballast > 0) {
            const std::string ballast(run.ballast * kTmpfsPage, 'b');
            std::ofstream(root + "/ballast", std::ios::binary).write(ballast.data(), std::streamsize(ballast.size()));
        }
        EXPECT_EQ(freeBytes(root), (kTmpfsPages - run.ballast) * kTmpfsPage);

        runEngine(s.path, root + "/work", run.posts);

        for (const auto& entry : fs::directory_iterator(root)) run.top.push_back(entry.path().filename().string());
        std::sort(run.top.begin(), run.top.end());
        run.folder = folderContents(root + "/work");
        run.freeAfter = freeBytes(root);
        for (const ModelState& cut : s.cuts)
            if (cut.aborted && sameNamesAndSizes(cut, run.folder)) run.reached.push_back(&cut);
        return run;
    }
};

TEST_P(FullDiskCut, ReportsTheAbortOnceAndLeavesIntactPrefixesEndingAtPieceBoundaries) {
    const Subject& s = subject();
    const CutRun run = runCase();
    if (HasFailure()) return;

    // What an aborted run posts: the abort once, then (the run goes on to its
    // end) the completion, last.
    EXPECT_EQ(run.posts.count(kAbort), 1);
    EXPECT_EQ(run.posts.count(kCompletion), 1);
    ASSERT_FALSE(run.posts.all.empty());
    EXPECT_EQ(run.posts.all.back().index(), kCompletion) << "nothing is posted after the completion";
    size_t abortAt = 0;
    while (abortAt < run.posts.all.size() && run.posts.all[abortAt].index() != kAbort) ++abortAt;
    EXPECT_LT(abortAt + 1, run.posts.all.size()) << "the abort comes before the completion";

    // Nothing written outside the work folder, and the tmpfs counts what the
    // files take the way the model does.
    const std::vector<std::string> expectedTop =
        run.ballast > 0 ? std::vector<std::string>{"ballast", "work"} : std::vector<std::string>{"work"};
    EXPECT_EQ(run.top, expectedTop);
    uint64_t pages = run.ballast;
    for (const auto& [name, bytes] : run.folder) pages += (bytes.size() + kTmpfsPage - 1) / kTmpfsPage;
    EXPECT_EQ(run.freeAfter, (kTmpfsPages - std::min(pages, kTmpfsPages)) * kTmpfsPage);

    // Every file ends where one of its pieces ended, earlier files are whole,
    // later ones absent: the folder is one the run's pieces lead to.
    ASSERT_FALSE(run.reached.empty()) << "the work folder is no state the run's pieces lead to; it holds\n"
                                      << sizesText(run.folder) << "where the first piece without room leaves\n"
                                      << sizesText(run.predicted.files);

    // Each file byte-exact: the beginning of the file a roomy run writes.
    for (const auto& [name, bytes] : run.folder) {
        const std::string& content = run.reached.front()->files.at(name).content;
        const Bytes& complete = s.reference.at(content);
        ASSERT_LE(bytes.size(), complete.size()) << name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), complete.begin())) << "\"" << name << "\" is no prefix of " << content;
    }
}

// The run stops at the first piece for which the volume, asked just before
// it, has no more free bytes than the piece needs; every earlier piece went
// ahead. (Two states can look alike on disk: a refused decoding lead-in
// removes the coded copy, as if the composite had never started.)
TEST_P(FullDiskCut, StopsAtTheFirstPieceTheVolumeHasNoRoomFor) {
    const Subject& s = subject();
    const CutRun run = runCase();
    if (HasFailure()) return;
    ASSERT_FALSE(run.reached.empty()) << "see the test of the boundaries";
    bool predictedReached = false;
    std::string stops;
    for (const ModelState* cut : run.reached) {
        predictedReached = predictedReached || cut->refusedStep == run.predicted.refusedStep;
        stops += "  " + s.model.describe(cut->refusedStep) + "\n";
    }
    EXPECT_TRUE(predictedReached) << "the run stopped at\n"
                                  << stops << "leaving\n"
                                  << sizesText(run.folder) << "but the first piece without room is "
                                  << s.model.describe(run.predicted.refusedStep) << ", which leaves\n"
                                  << sizesText(run.predicted.files) << "(tmpfs of " << kTmpfsPages << " pages, "
                                  << run.ballast << " taken by ballast)";
}

const Case kCases[] = {
    {"ThumbnailHalfway", 0, "raw-composite.psd_thumbnail.jpg", Where::Halfway},
    {"RawMaskLeadIn", 0, "mask0_image .psd", Where::AtLeadIn},
    {"RawMaskHalfway", 0, "mask0_image .psd", Where::Halfway},
    {"RawLayerHalfway", 0, "layer0_image .psd", Where::Halfway},
    {"CodedMaskHalfway", 0, "mask1_image.psd", Where::Halfway},
    {"CodedLayerHalfway", 0, "layer1_image.psd", Where::Halfway},
    {"CodedLayerOfWholePagesHalfway", 0, "layer2_image.psd", Where::Halfway},
    {"RawComposite", 0, "raw-composite.psd_repaired.psd", Where::Unballasted},
    {"ShortThumbnail", 1, "rle-composite.psd_thumbnail.jpg", Where::Halfway},
    {"MixedLayerHalfway", 1, "layer1_image .psd", Where::Halfway},
    {"CodedCompositeCopyHalfway", 1, kCodedComposite, Where::Halfway},
    {"DecodedCompositeLeadIn", 1, "rle-composite.psd_repaired.psd", Where::AtLeadIn},
    {"DecodedComposite", 1, "rle-composite.psd_repaired.psd", Where::Unballasted},
};

INSTANTIATE_TEST_SUITE_P(Pieces, FullDiskCut, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// --- the command-line tool ---------------------------------------------------

class FullDiskCli : public FullDisk {
protected:
    static void expectUnrepair(const JsonValue& line) {
        EXPECT_EQ(line["outcome"].string, "unrepair");
        EXPECT_TRUE(line["files"].array.empty());
        EXPECT_EQ(line["totalFilesSize"].numberText, "0");
        EXPECT_TRUE(line["output"].isNull());
    }
};

TEST_F(FullDiskCli, ARunThatFillsTheDiskIsUnrepairAndLeavesNothing) {
    const std::string tmp = tmpfsRoot() + "/tmp";
    fs::create_directory(tmp);
    TempFolder out;
    const std::string sample = std::string(BELVIX_SAMPLES_DIR) + "/damaged-sample.psd";
    const std::string& a = (*subjects)[0].path;
    const std::string& b = (*subjects)[1].path;

    // One at a time: the sample's salvage fits and is saved; the others fill
    // the disk. Then both large ones at once, sharing the full disk.
    struct Run {
        std::string jobs;
        std::vector<std::string> documents;
    };
    for (const Run& run : {Run{"1", {sample, a, b}}, Run{"2", {a, b}}}) {
        SCOPED_TRACE("-j " + run.jobs);
        std::vector<std::string> argv = {BELVIX_REPAIR_BINARY, "--json", "-j", run.jobs, "--work-dir", tmp, "-o", out.path()};
        argv.insert(argv.end(), run.documents.begin(), run.documents.end());
        const SpawnResult r = spawnAndWait(argv, {}, kDeadlineSeconds);
        ASSERT_FALSE(r.timedOut) << describe(r);
        ASSERT_EQ(r.signal, 0) << describe(r);
        EXPECT_EQ(r.exitCode, 1) << describe(r);

        const std::vector<JsonValue> lines = jsonLines(r.out);
        ASSERT_GE(lines.size(), run.documents.size()) << r.out;
        for (size_t i = 0; i < run.documents.size(); ++i) {
            EXPECT_EQ(lines[i]["document"].string, run.documents[i]);
            const std::string name = fs::path(run.documents[i]).filename().string();
            if (run.documents[i] == sample) {
                EXPECT_EQ(lines[i]["outcome"].string, "complete");
                EXPECT_FALSE(lines[i]["files"].array.empty());
                EXPECT_TRUE(fs::is_directory(lines[i]["output"].string));
            } else {
                expectUnrepair(lines[i]);
                // The message names the folder that ran out of space. With
                // both documents filling the disk at once, one of them may
                // meet the full disk when it creates a file rather than at a
                // guarded write: then it cannot write there.
                const std::string noSpace = "no space left in " + tmp + " (needed ";
                const std::string cannotWrite = "cannot write in " + tmp;
                const std::string& reason = lines[i]["reason"].string;
                const bool full = reason.rfind(noSpace, 0) == 0;
                EXPECT_TRUE(full || (run.jobs != "1" && reason.rfind(cannotWrite, 0) == 0)) << reason;
                const std::string message = run.documents[i] + ": " + (full ? noSpace : cannotWrite);
                EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
                EXPECT_FALSE(fs::exists(out.path() + "/" + name + ".recovered"));
            }
        }
        // The private work folders are gone and the tmpfs is empty again.
        EXPECT_TRUE(fs::is_empty(tmp));
        EXPECT_EQ(freeBytes(tmpfsRoot()), kTmpfsBytes);
    }
}

// The sample's salvage on the small disk: more than its size free, but less
// than twice. Saved by a move it fits; a copy from a work folder elsewhere
// needs its size in whole pages, and is refused when a ballast file leaves
// just its byte size free.
TEST_F(FullDiskCli, SavingMovesWhereItCanAndCopiesOnlyWhatFits) {
    const std::string sample = std::string(BELVIX_SAMPLES_DIR) + "/damaged-sample.psd";
    const std::string out = tmpfsRoot() + "/out";
    TempFolder elsewhere;
    uint64_t salvage = 0;  // bytes, from the first run
    struct Case {
        const char* what;
        bool workElsewhere;
        bool ballast;
        bool saved;
    } cases[] = {
        {"work folder on the output disk: moved", false, false, true},
        {"copied, room enough", true, false, true},
        {"copied, too little room", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeContents(tmpfsRoot());
        fs::create_directory(out);
        if (c.ballast) {
            const uint64_t ballast = (kTmpfsBytes - salvage) / kTmpfsPage * kTmpfsPage;
            std::ofstream(tmpfsRoot() + "/ballast", std::ios::binary) << std::string(ballast, 'b');
        }
        std::vector<std::string> argv = {BELVIX_REPAIR_BINARY, "--json", "-o", out};
        if (c.workElsewhere) argv.insert(argv.end(), {"--work-dir", elsewhere.path()});
        argv.push_back(sample);
        const SpawnResult r = spawnAndWait(argv, {}, kDeadlineSeconds);
        ASSERT_FALSE(r.timedOut) << describe(r);
        const std::vector<JsonValue> lines = jsonLines(r.out);
        ASSERT_GE(lines.size(), 1u) << r.out;
        if (c.saved) {
            EXPECT_EQ(r.exitCode, 0) << describe(r);
            expectCompleteLineAgreesWithDisk(lines[0], out);
            EXPECT_EQ(fs::path(lines[0]["output"].string).filename(), "damaged-sample.psd.recovered");
            salvage = std::stoull(lines[0]["totalFilesSize"].numberText);
            ASSERT_LT(kTmpfsBytes, 2 * salvage) << "the disk must hold the salvage once, not twice";
        } else {
            EXPECT_EQ(r.exitCode, 1) << describe(r);
            EXPECT_EQ(lines[0]["outcome"].string, "unrepair");
            EXPECT_NE(r.err.find(sample + ": no space left in " + out + " (needed "), std::string::npos) << r.err;
            EXPECT_TRUE(fs::is_empty(out)) << "nothing of the refused save is left";
        }
        EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "the work folder is gone";
    }
}

// An output folder on a read-only volume is found before any repair.
TEST_F(FullDiskCli, AReadOnlyOutputFolderIsAUsageError) {
    const std::string readOnly = tmpfsRoot() + "/ro";
    fs::create_directory(readOnly);
    if (::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        std::printf("a read-only tmpfs cannot be mounted here (%s): not tried\n", std::strerror(errno));
        return;
    }
    const std::string sample = std::string(BELVIX_SAMPLES_DIR) + "/damaged-sample.psd";
    for (const std::string& dir : {readOnly, readOnly + "/sub"}) {
        const SpawnResult r = spawnAndWait({BELVIX_REPAIR_BINARY, "--json", "-o", dir, sample}, {}, kDeadlineSeconds);
        EXPECT_EQ(r.exitCode, 2) << describe(r);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find("belvix-repair: " + dir + ": cannot "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    }
    ::umount2(readOnly.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace belvix::testing
