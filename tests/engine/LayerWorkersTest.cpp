// The layer stage on several threads must give the run one thread gives:
// the same notifications in the same order, the same files with the same
// bytes, and on a filling disk the same refused write.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <variant>

#include "EngineFixture.h"

using namespace belvix::testing;

namespace {

// Every notification as a line, and every file of the work folder.
struct Observed {
    std::vector<std::string> lines;
    std::map<std::string, Bytes> files;
    size_t recordsOnWorkers = 0;
    bool channelsWrittenAhead = false;
};

uint64_t folderBytes(const std::string& folder) {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;  // a document moved to its raw-data name meanwhile
        if (it->is_regular_file(sizeError)) total += it->file_size(sizeError);
    }
    return total;
}

std::string lineOf(const belvix::Payload& payload, const std::string& work) {
    char text[128];
    if (const auto* p = std::get_if<belvix::ProgressPayload>(&payload)) {
        std::snprintf(text, sizeof text, "progress %.17g", p->progress);
        return text;
    }
    if (std::holds_alternative<belvix::AbortPayload>(payload)) return "abort";
    const auto& c = std::get<belvix::CompletionPayload>(payload);
    std::string line = "complete " + std::to_string(c.totalFilesSize);
    for (const belvix::FileRecord& f : c.files)
        line += " | " + f.fileNumber + " " + f.fileSize + " " + f.kind + " " + f.layerName + " " +
                f.filePath.substr(work.size());
    return line;
}

// One whole run of `bytes`; `disk`: a volume of that many bytes (0: the
// real one); `margin`: the free-space margin of the workers.
Observed runWith(const Bytes& bytes, unsigned threads, uint64_t disk = 0, uint64_t margin = 0,
                 const std::function<void(belvix::Repair&, const belvix::Payload&)>& onPost = {}) {
    TempFolder dir;
    const std::string work = dir.path() + "/work";
    belvix::NotificationCenter center;
    belvix::Repair repair(center);
    repair.setThreads(threads);
    repair.setParallelMargin(margin);
    if (disk > 0)
        repair.setFreeSpaceQuery([&](const std::string&) -> uint64_t {
            const uint64_t used = folderBytes(work);
            return used < disk ? disk - used : 0;
        });
    Observed observed;
    center.addObserver(belvix::kRepairNotification, [&](const belvix::Payload& payload) {
        observed.lines.push_back(lineOf(payload, work));
        if (onPost) onPost(repair, payload);
    });
    repair.repairFileAtPath_andSaveAtPath(dir.file("doc.psd", bytes), work);
    for (const auto& entry : std::filesystem::directory_iterator(work))
        observed.files[entry.path().filename().string()] = readFile(entry.path().string());
    observed.recordsOnWorkers = repair.recordsOnWorkers;
    observed.channelsWrittenAhead = repair.channelsWrittenAhead;
    return observed;
}

void expectSameRun(const Observed& one, const Observed& several, const std::string& what) {
    EXPECT_EQ(one.lines, several.lines) << what;
    EXPECT_EQ(one.files.size(), several.files.size()) << what;
    for (const auto& [name, content] : one.files) {
        const auto found = several.files.find(name);
        ASSERT_NE(found, several.files.end()) << what << ": " << name;
        EXPECT_TRUE(found->second == content) << what << ": " << name << " differs";
    }
}

Layer maskedLayer(Coding coding, uint8_t seed) {
    Layer l = patternLayer(2, 1, 30, 37, {-1, 0, 1, 2}, coding, seed);
    l.hasMaskRect = true;
    l.maskTop = 0, l.maskLeft = 0, l.maskBottom = 13, l.maskRight = 22;
    Channel m;
    m.id = -2;
    m.coding = coding;
    m.rows = 13;
    m.rowBytes = 22;
    m.plane = patternPlane(13, 22, static_cast<uint8_t>(seed + 1));
    l.channels.push_back(m);
    return l;
}

// Layers of every coding (or without zip), with masks, an empty one among
// them.
Document mixedDocument(int version, bool zip = true) {
    Document d;
    d.version = version;
    d.height = 40;
    d.width = 40;
    const Coding codings[] = {Coding::Rle, Coding::Raw, zip ? Coding::Zip : Coding::Rle,
                              zip ? Coding::ZipPredicted : Coding::Raw};
    for (int i = 0; i < 9; ++i) {
        if (i == 4) {
            d.layers.push_back(patternLayer(0, 0, 0, 0, {0, 1, 2}, Coding::Raw, 0));
            continue;
        }
        Layer l = i % 2 == 0 ? maskedLayer(codings[i % 4], uint8_t(10 * i))
                             : patternLayer(i, i, 20 + i, 33 + i, {-1, 0, 1, 2}, codings[i % 4], uint8_t(10 * i));
        l.name = "Layer " + std::to_string(i);
        d.layers.push_back(l);
    }
    d.composite = patternPlane(3 * 40, 40, 3);
    return d;
}

}  // namespace

TEST(LayerWorkers, SameRunAsOneThread) {
    // With three threads or more, the rebuilt document's channel data are
    // written ahead, and taken only where every channel is whole as stored
    // (zip data are not known whole in advance).
    struct Case {
        const char* what;
        Bytes bytes;
        bool channelsAhead;
    } cases[] = {
        {"version 1", build(mixedDocument(1)).bytes, false},
        {"version 2", build(mixedDocument(2)).bytes, false},
        {"version 1 without zip", build(mixedDocument(1, false)).bytes, true},
        {"version 2 without zip", build(mixedDocument(2, false)).bytes, true},
        {"cut in the channel data",
         [] {
             Built b = build(mixedDocument(1));
             b.bytes.resize(b.channelDataStarts[5] + 100);
             return b.bytes;
         }(),
         false},
        {"a coded channel whose runs disagree with its row table (found by the workers)",
         [] {
             Built b = build(mixedDocument(1, false));
             const size_t firstRun = b.channelDataStarts[0] + 2 + 2 * 28;  // past the code and 28 row counts
             b.bytes[firstRun] = 0x80;                                        // a no-op: the row comes out short
             return b.bytes;
         }(),
         false},
    };
    for (const Case& c : cases) {
        const Observed one = runWith(c.bytes, 1);
        for (unsigned threads : {2u, 4u, 8u}) {
            const std::string what = std::string(c.what) + ", " + std::to_string(threads) + " threads";
            const Observed several = runWith(c.bytes, threads);
            expectSameRun(one, several, what);
            EXPECT_GT(several.recordsOnWorkers, 1u) << what;
            EXPECT_EQ(several.channelsWrittenAhead, c.channelsAhead && threads >= 3) << what;
        }
    }
}

TEST(LayerWorkers, FillingDiskRefusesTheSameWrite) {
    const Bytes bytes = build(mixedDocument(1)).bytes;
    const Observed roomy = runWith(bytes, 1);
    uint64_t written = 0;
    for (const auto& [name, content] : roomy.files) written += content.size();
    // From disks that cut the run early to disks on which the workers
    // start: what the layer documents could take is far more than they do.
    std::vector<uint64_t> disks;
    for (int eighths = 1; eighths <= 12; ++eighths) disks.push_back(written * eighths / 8 + 7);
    for (int step = 1; step <= 16; ++step) disks.push_back(written + uint64_t(step) * 256 * 1024);
    bool startedOnWorkers = false;
    for (uint64_t disk : disks) {
        const Observed one = runWith(bytes, 1, disk);
        const Observed several = runWith(bytes, 4, disk);
        expectSameRun(one, several, "a disk of " + std::to_string(disk) + " bytes");
        startedOnWorkers = startedOnWorkers || several.recordsOnWorkers > 0;
    }
    EXPECT_TRUE(startedOnWorkers);
    // A margin the disk never has: all on one thread.
    EXPECT_EQ(runWith(bytes, 4, written * 4, written * 8).recordsOnWorkers, 0u);
}

TEST(LayerWorkers, RoomGoneGoesOnOnOneThread) {
    // Someone else takes the room once the third layer document is there:
    // the records not yet taken are written on the run's thread, under the
    // guard, and the run is the roomy one all the same. On four threads the
    // rebuilt document's channel data were being written ahead: that copy
    // is given up (at the latest when the document is written), and nothing
    // of it stays.
    for (const bool zip : {true, false}) {
        const Bytes bytes = build(mixedDocument(1, zip)).bytes;
        const Observed roomy = runWith(bytes, 1);
        for (const unsigned threads : {2u, 4u}) {
            const std::string what = std::to_string(threads) + " threads" + (zip ? "" : ", no zip");
            TempFolder dir;
            const std::string work = dir.path() + "/work";
            belvix::NotificationCenter center;
            Recorder recorder(center);
            belvix::Repair repair(center);
            repair.setThreads(threads);
            repair.setParallelMargin(uint64_t(100) << 20);
            repair.setFreeSpaceQuery([&](const std::string&) -> uint64_t {
                const bool taken = std::filesystem::exists(work + "/layer2_image .psd") ||
                                   std::filesystem::exists(work + "/layer2_image.psd");
                return taken ? uint64_t(10) << 20 : uint64_t(1) << 40;
            });
            repair.repairFileAtPath_andSaveAtPath(dir.file("doc.psd", bytes), work);
            EXPECT_GT(repair.recordsOnWorkers, 0u) << what;
            // Four workers may have taken every record before the room goes.
            if (threads == 2) EXPECT_LT(repair.recordsOnWorkers, 8u) << what;
            EXPECT_FALSE(repair.channelsWrittenAhead) << what;
            ASSERT_NE(recorder.completion(), nullptr) << what;
            EXPECT_EQ(recorder.completion()->files.size(), roomy.files.size()) << what;
            for (const auto& [name, content] : roomy.files)
                EXPECT_TRUE(readFile(work + "/" + name) == content) << what << ": " << name;
            size_t inFolder = 0;
            for (const auto& entry : std::filesystem::directory_iterator(work)) {
                (void)entry;
                ++inFolder;
            }
            EXPECT_EQ(inFolder, roomy.files.size()) << what;
        }
    }
}

TEST(LayerWorkers, InputMovedAwayDuringTheRun) {
    // The workers read the document the run opened, not its name.
    const Bytes bytes = build(mixedDocument(1)).bytes;
    const auto moveAway = [](belvix::Repair& repair, const belvix::Payload& payload) {
        if (std::holds_alternative<belvix::ProgressPayload>(payload) && std::filesystem::exists(repair.filePath))
            std::filesystem::rename(repair.filePath, repair.filePath + ".moved");
    };
    const Observed one = runWith(bytes, 1, 0, 0, moveAway);
    const Observed several = runWith(bytes, 4, 0, 0, moveAway);
    expectSameRun(one, several, "moved away at the first progress report");
    EXPECT_GT(several.recordsOnWorkers, 1u);
}

TEST(LayerWorkers, StopEndsTheLayerStage) {
    const Bytes bytes = build(mixedDocument(1)).bytes;
    const Observed stopped = runWith(bytes, 4, 0, 0, [](belvix::Repair& repair, const belvix::Payload& payload) {
        if (const auto* p = std::get_if<belvix::ProgressPayload>(&payload); p && p->progress > 10)
            repair.setStopflag(true);
    });
    EXPECT_NE(stopped.lines.back().rfind("progress", 0), std::string::npos) << "no completion after a stop";
    EXPECT_EQ(stopped.files.count("doc.psd_layered.psd"), 0u);
    for (const auto& [name, content] : stopped.files) EXPECT_NE(name[0], '.') << name << " left in the work folder";
}

TEST(LayerWorkers, PausedRunWritesNothingUntilResumed) {
    const Bytes bytes = build(mixedDocument(1)).bytes;
    const Observed one = runWith(bytes, 1);
    std::atomic<bool> paused{false};
    std::atomic<size_t> posts{0};
    std::thread resume;
    const Observed several = runWith(bytes, 4, 0, 0, [&](belvix::Repair& repair, const belvix::Payload& payload) {
        ++posts;
        const auto* p = std::get_if<belvix::ProgressPayload>(&payload);
        if (!p || p->progress < 10 || paused.exchange(true)) return;
        repair.setPauseRepair(true);
        resume = std::thread([&repair, &posts] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const size_t before = posts.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_LE(posts.load(), before + 8) << "a paused run goes on posting";
            repair.setPauseRepair(false);
        });
    });
    resume.join();
    EXPECT_TRUE(paused.load());
    expectSameRun(one, several, "paused and resumed");
}
