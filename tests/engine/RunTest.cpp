/*
 * Runs whole repairs on documents built in memory and checks what is posted and which files are
 * left in the work folder. The fixture's run() drives the repair while its recorder collects the
 * posts. Stop flag, thread count and free space query are set before the run they are meant to
 * affect, and a test that runs more than once clears the recorder in between, because completion()
 * returns the first completion it finds. The last test runs no repair: it fills the result lists
 * by hand and checks the listing made from them.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include "EngineFixture.h"

using namespace belvix::testing;

namespace {

// The sample most tests share. It has a thumbnail, two layers and a composite, and a full run
// lists six files for it. The first layer has a -1 channel and the second has none, and the
// expected list holds a single mask file.
Document layeredDocument() {
    Document d;
    d.height = 6;
    d.width = 8;
    d.thumbnailJpeg = patternPlane(1, 300, 1);
    d.layers.push_back(patternLayer(0, 0, 4, 5, {-1, 0, 1, 2}, Coding::Rle, 10));
    d.layers.push_back(patternLayer(1, 2, 5, 8, {0, 1, 2}, Coding::Rle, 50));
    d.composite = patternPlane(3 * 6, 8, 90);
    d.compositeCompression = 1;
    return d;
}

// std::get throws when the payload is of another kind, so a wrong post fails the test instead of
// giving a meaningless number.
double progressOf(const belvix::Payload& p) { return std::get<belvix::ProgressPayload>(p).progress; }

}  // namespace

using RunTest = EngineFixture;

TEST_F(RunTest, ACompleteRunReportsProgressThenHundredThenCompletion) {
    run(build(layeredDocument()).bytes, "photo.psd");
    // Three posts at least keep the index of the last but one valid below.
    ASSERT_GE(recorder.posts.size(), 3u);
    const auto& last = recorder.posts.back();
    ASSERT_TRUE(std::holds_alternative<belvix::CompletionPayload>(last));
    const auto& before = recorder.posts[recorder.posts.size() - 2];
    EXPECT_DOUBLE_EQ(progressOf(before), 100.0);
    // Stops one short of the end, since the last post is the completion and would not hold a
    // progress payload.
    for (size_t i = 0; i + 1 < recorder.posts.size(); ++i) {
        ASSERT_TRUE(std::holds_alternative<belvix::ProgressPayload>(recorder.posts[i])) << i;
        EXPECT_EQ(std::get<belvix::ProgressPayload>(recorder.posts[i]).status, "Repair is in progress...");
    }
    const auto& done = std::get<belvix::CompletionPayload>(last);
    EXPECT_EQ(done.complete, "Repair Completed");
    std::vector<std::string> names;
    uint64_t total = 0;
    for (const auto& f : done.files) {
        names.push_back(f.fileName);
        // file_size throws for a missing file, so the sum also proves that each listed file
        // exists.
        total += uint64_t(std::filesystem::file_size(f.filePath));
    }
    // The comparison includes the order: whole-document results first, then the mask, then the
    // layers.
    EXPECT_EQ(names, (std::vector<std::string>{"photo.psd_repaired", "photo.psd_layered", "photo.psd_thumbnail",
                                               "mask0_image", "layer0_image", "layer1_image"}));
    EXPECT_EQ(done.totalFilesSize, total);
    EXPECT_EQ(done.files[0].fileNumber, "1");
    EXPECT_EQ(done.files[4].fileNumber, "5");
}

// A work folder named relative to the current folder: the guard asks the
// current folder's volume (it once asked "", found no space and aborted).
TEST(RunInCurrentFolder, ARelativeWorkFolderCompletes) {
    TempFolder dir;
    const std::string document = dir.file("photo.psd", build(layeredDocument()).bytes);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    belvix::NotificationCenter center;
    Recorder recorder(center);
    belvix::Repair repair(center);
    repair.repairFileAtPath_andSaveAtPath(document, "recovered");
    // The current folder belongs to the whole process, so it is put back before the first ASSERT,
    // which could leave the test early and strand later tests in a temporary folder.
    std::filesystem::current_path(before);
    ASSERT_NE(recorder.completion(), nullptr);
    EXPECT_EQ(recorder.completion()->files.size(), 6u);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/recovered/photo.psd_layered.psd"));
}

// Every file named after the document must fit the 255-byte limit on one
// name, the decoder's transient "decode_<name>_repaired.psd" included.
TEST_F(RunTest, LongDocumentNamesAreShortenedToFitTheNameLimit) {
    const auto japanese = [](int characters) {
        std::string name;
        for (int i = 0; i < characters; ++i) name += "\xE5\x86\x99";  // 写, 3 bytes
        return name;
    };
    struct Case {
        std::string name;
        bool shortened;
    } cases[] = {
        {std::string(231, 'a') + ".psd", false},  // 235 bytes: decode_ + name + _repaired.psd is 255
        {std::string(232, 'b') + ".psd", true},
        {std::string(251, 'c') + ".psd", true},   // 255 bytes, the longest a document can have
        {japanese(77) + ".psd", false},           // 235 bytes
        {japanese(80) + ".psd", true},            // 244 bytes
        {japanese(83) + ".psd", true},            // 253 bytes
    };
    Document d = layeredDocument();  // coded composite: through the decoder
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes");
        // Both the folder and the posts are cleared for each name, so that neither an earlier
        // name's files nor its completion can satisfy the checks.
        std::filesystem::remove_all(dir.path() + "/work");
        recorder.posts.clear();
        run(build(d).bytes, c.name);
        ASSERT_NE(recorder.completion(), nullptr);
        const auto& files = recorder.completion()->files;
        ASSERT_EQ(files.size(), 6u);
        // The stem is read back from the first result rather than computed, so the checks hold for
        // whatever hash was chosen.
        const std::string stem = files[0].fileName.substr(0, files[0].fileName.size() - std::string("_repaired").size());
        EXPECT_EQ(stem == c.name, !c.shortened) << stem;
        EXPECT_LE(stem.size(), 235u);
        EXPECT_EQ(files[1].fileName, stem + "_layered");
        EXPECT_EQ(files[2].fileName, stem + "_thumbnail");
        EXPECT_EQ(imageDataOf(readFile(files[0].filePath)), d.composite) << "the composite is complete";
        EXPECT_EQ(std::filesystem::file_size(files[2].filePath), d.thumbnailJpeg.size());
        if (c.shortened) {
            // Whole characters are kept, then "~" and a hash of the name.
            EXPECT_EQ(stem[stem.size() - 9], '~');
            EXPECT_EQ(c.name.compare(0, stem.size() - 9, stem, 0, stem.size() - 9), 0);
            // In UTF-8 a byte of the form 10xxxxxx continues a character, so the first byte left
            // out must not be one. A stem of 235 bytes has room for 226 before the "~"; the 3-byte
            // characters fill 225 of them, and the next byte, 0xE5, masks to 0xC0. A cut at 226
            // would meet 0x86, which masks to 0x80.
            EXPECT_NE(static_cast<unsigned char>(c.name[stem.size() - 9]) & 0xC0, 0x80u) << "no character cut";
        }
    }
}

TEST_F(RunTest, EarlierFilesInTheWorkFolderAreGone) {
    std::filesystem::create_directories(dir.path() + "/work");
    // Planted before the run, so only the run itself can have removed it.
    std::ofstream(dir.path() + "/work/stale.psd") << "old";
    run(build(layeredDocument()).bytes);
    EXPECT_FALSE(workHas("stale.psd"));
    EXPECT_TRUE(workHas("layer0_image.psd"));
}

TEST_F(RunTest, AFileWithNothingOfADocumentPostsNothing) {
    Bytes b = build(Document{}).bytes;
    // Breaks the first byte of the signature, then keeps just 26 bytes and adds 2000 of a
    // repeating pattern, so that there is neither a valid start nor any layer or image to salvage.
    b[0] = 'X';
    b.resize(26);
    for (int i = 0; i < 2000; ++i) b.push_back(uint8_t(i * 37 + 11));
    run(b);
    EXPECT_TRUE(recorder.posts.empty());
    EXPECT_FALSE(repair.isFileValidAtPath(dir.file("x.psd", b)));
}

TEST_F(RunTest, WithoutThumbnailTheFirstReportIsZero) {
    Document d = layeredDocument();
    d.thumbnailJpeg.clear();
    run(build(d).bytes);
    EXPECT_DOUBLE_EQ(progressOf(recorder.posts.front()), 0.0);
}

TEST_F(RunTest, StopGivesTheHundredReportButNoCompletion) {
    repair.setStopflag(true);
    // The flag was raised before the run and still holds in it: starting a run does not lower it.
    run(build(layeredDocument()).bytes);
    ASSERT_FALSE(recorder.posts.empty());
    EXPECT_EQ(recorder.count(2), 0);
    EXPECT_DOUBLE_EQ(progressOf(recorder.posts.back()), 100.0);
    EXPECT_FALSE(workHas("layer0_image.psd"));  // the layer loop ended at its first poll
}

TEST_F(RunTest, AnAbortInTheThumbnailStageSkipsTheRestButStillCompletes) {
    // With no free space reported for any path, the first write is refused, and that is the
    // thumbnail's. The later stages are skipped rather than each posting an abort, hence the count
    // of exactly one.
    repair.setFreeSpaceQuery([](const std::string&) -> uint64_t { return 0; });
    run(build(layeredDocument()).bytes, "photo.psd");
    EXPECT_EQ(recorder.count(1), 1);
    ASSERT_NE(recorder.completion(), nullptr);
    ASSERT_EQ(recorder.completion()->files.size(), 1u);
    EXPECT_EQ(recorder.completion()->files[0].fileName, "photo.psd_thumbnail");
    EXPECT_FALSE(workHas("layer0_image.psd"));
    EXPECT_FALSE(workHas("photo.psd_repaired.psd"));
}

// Without its work folder, or with a salvaged file that cannot be created
// (a folder stands in its place), the run's writes would go nowhere: the
// run is aborted, so that the front ends say it cannot write, instead of
// completing with files that are not there.
TEST_F(RunTest, AFolderOrFileThatCannotBeCreatedAbortsTheRun) {
    // A plain file stands where the parent folder would have to be, so the work folder cannot be
    // created under it.
    std::ofstream(dir.path() + "/not-a-folder") << "a file";
    repair.repairFileAtPath_andSaveAtPath(dir.file("photo.psd", build(layeredDocument()).bytes),
                                          dir.path() + "/not-a-folder/work");
    EXPECT_EQ(recorder.count(1), 1) << "the work folder cannot be created";

    Document raw = layeredDocument();
    // One layer is stored raw and the other stays run-length coded, so both kinds are written
    // while the blocked names are tried.
    raw.layers[1] = patternLayer(1, 2, 5, 8, {0, 1, 2}, Coding::Raw, 50);
    for (unsigned threads : {1u, 4u})
        for (const char* blocked : {"photo.psd_thumbnail.jpg", "layer0_image.psd", "mask0_image.psd",
                                    "photo.psd_repaired.psd", "decode_photo.psd_repaired.psd",
                                    "photo.psd_layered.psd"}) {
            SCOPED_TRACE(std::string(blocked) + ", threads " + std::to_string(threads));
            repair.setThreads(threads);
            recorder.posts.clear();
            bool placed = false;
            // The run empties the work folder when it starts, so a folder placed beforehand would
            // be gone. It is placed at the first post instead, when the work folder exists and the
            // blocked file has yet to be created, and only once.
            const auto token = center.addObserver(belvix::kRepairNotification, [&](const belvix::Payload&) {
                if (!placed) std::filesystem::create_directory(work + "/" + blocked);
                placed = true;
            });
            run(build(raw).bytes, "photo.psd");
            // The observer refers to variables of this loop pass, so it must be removed before
            // they go out of scope.
            center.removeObserver(token);
            // One abort is expected with four threads as well: workers that fail together must not
            // each post their own.
            EXPECT_EQ(recorder.count(1), 1);
        }
}

// A raw layer document whose raw-data name is taken by a folder keeps its
// first name, under which its data are, and is listed by it (a copy into
// that folder would leave the open handle on a removed file).
TEST_F(RunTest, ALayerDocumentThatCannotBeRenamedIsListedByItsFirstName) {
    Document d = layeredDocument();
    d.layers[1] = patternLayer(1, 2, 5, 8, {0, 1, 2}, Coding::Raw, 50);
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        repair.setThreads(threads);
        recorder.posts.clear();
        bool placed = false;
        const auto token = center.addObserver(belvix::kRepairNotification, [&](const belvix::Payload&) {
            if (placed) return;
            // The inner folder keeps the outer one from being empty, so a plain remove cannot
            // clear it out of the way, and a file cannot be renamed over a folder.
            std::filesystem::create_directories(work + "/layer1_image .psd/taken");
            placed = true;
        });
        run(build(d).bytes, "photo.psd");
        center.removeObserver(token);
        ASSERT_NE(recorder.completion(), nullptr);
        // A failed rename is no abort, since the data are still complete under the first name.
        EXPECT_EQ(recorder.count(1), 0);
        bool listed = false;
        for (const auto& f : recorder.completion()->files) {
            EXPECT_NE(f.fileName, "layer1_image ") << "listed by a name that holds no document";
            if (f.fileName == "layer1_image") {
                listed = true;
                EXPECT_GT(std::filesystem::file_size(f.filePath), 48u);
            }
        }
        EXPECT_TRUE(listed);
    }
}

TEST_F(RunTest, PauseHoldsTheRunUntilCleared) {
    const std::string path = dir.file("doc.psd", build(layeredDocument()).bytes);
    // Set before the thread starts, so the run cannot get past the point where it waits.
    repair.setPauseRepair(true);
    std::thread runner([&] { repair.repairFileAtPath_andSaveAtPath(path, dir.path() + "/work"); });
    // Gives the run ample time to reach its wait. The check that follows is an EXPECT because an
    // ASSERT would return with the thread still joinable, which ends the whole program. It reads
    // the posts without a lock, relying on a paused run adding none.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Paused inside the thumbnail scan: nothing posted yet.
    EXPECT_TRUE(recorder.posts.empty());
    // Must come before join(), which would otherwise wait for a run that never goes on.
    repair.setPauseRepair(false);
    runner.join();
    EXPECT_EQ(recorder.count(2), 1);
}

TEST(ResultListTest, NumbersDuplicatesAndKibibytes) {
    TempFolder dir;
    belvix::NotificationCenter center;
    belvix::Repair repair(center);
    // Sizes are listed in whole units of 1024 bytes, rounded down: these 5000 bytes give "4", 3000
    // give "2" and 1023 give "0".
    const std::string composite = dir.file("photo.psd_repaired.psd", Bytes(4 * 1024 + 904));
    const std::string thumb = dir.file("photo.psd_thumbnail.jpg", Bytes(1023));
    const std::string raw = dir.file("layer0_image .psd", Bytes(2048));
    const std::string layered = dir.file("photo.psd_layered.psd", Bytes(3000));
    repair.mainFileArray = {composite};
    // The repeated path is listed once, and the missing file keeps its place with size "0". That
    // leaves three entries here, five with the composite and the rebuilt document.
    repair.mutableStringArray = {thumb, raw, raw, dir.path() + "/missing.psd"};
    // Details are looked up by path. The composite and the rebuilt document get none here, yet are
    // listed with their kinds, which follow from the member that holds their path.
    repair.resultDetails[thumb] = {"thumbnail", ""};
    repair.resultDetails[raw] = {"layer", "Sky"};
    repair.layeredDocumentPath = layered;
    const auto list = repair.listImages();
    ASSERT_EQ(list.size(), 5u);
    // The composite, then the rebuilt document, then the others in the
    // order recorded.
    EXPECT_EQ(list[0], (belvix::FileRecord{"1", "photo.psd_repaired", "4", composite, "composite", ""}));
    EXPECT_EQ(list[1], (belvix::FileRecord{"2", "photo.psd_layered", "2", layered, "layered", ""}));
    EXPECT_EQ(list[2], (belvix::FileRecord{"3", "photo.psd_thumbnail", "0", thumb, "thumbnail", ""}));
    EXPECT_EQ(list[3], (belvix::FileRecord{"4", "layer0_image ", "2", raw, "layer", "Sky"}));
    EXPECT_EQ(list[4].fileNumber, "5");
    EXPECT_EQ(list[4].fileSize, "0");
    // The total adds exact bytes, not the rounded sizes, and counts the repeated file once: 5000 +
    // 3000 + 1023 + 2048 = 11071.
    EXPECT_EQ(repair.totalFilesSize, 4u * 1024 + 904 + 3000 + 1023 + 2048);

    // With neither document present, a second call starts afresh: the thumbnail moves up from
    // number 3 to number 1.
    repair.mainFileArray.clear();
    repair.layeredDocumentPath.clear();
    EXPECT_EQ(repair.listImages().front(), (belvix::FileRecord{"1", "photo.psd_thumbnail", "0", thumb, "thumbnail", ""}));
}
