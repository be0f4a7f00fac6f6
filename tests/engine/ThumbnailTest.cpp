/*
 * Checks how the engine finds a thumbnail resource and copies its JPEG into the work folder. The
 * scan tests search for planted signatures, one test repairs a whole built document, and the
 * others call thumbnailImage directly, some with a replaced free-space query to simulate a full
 * disk.
 */
#include "EngineFixture.h"

using namespace belvix::testing;

namespace {
const Bytes kSignature = {'8', 'B', 'I', 'M', 0x04, 0x0C};

Bytes fileWithSignatureAt(size_t size, std::vector<size_t> at) {
    Bytes b(size, 0x11);
    std::copy_n("8BPS", 4, b.begin());
    for (size_t a : at) std::copy(kSignature.begin(), kSignature.end(), b.begin() + long(a));
    return b;
}
}  // namespace

using ThumbnailScan = EngineFixture;

TEST_F(ThumbnailScan, FindsTheFirstSignatureInOneOrManyWindows) {
    struct Case {
        const char* what;
        int64_t start, length;
        std::vector<size_t> at;
        int64_t expected;
    } cases[] = {
        {"single window, past the stored end", 100, 100, {600}, 600},
        {"single window ends at 4102 bytes", 100, 100, {100 + 4097}, 0},
        {"zero length still scans one window", 100, 0, {300}, 300},
        {"two windows", 100, 4097, {100 + 5000}, 100 + 5000},
        {"crossing the window end: found in the next window", 100, 8192, {100 + 4096 + 3}, 100 + 4096 + 3},
        {"lowest offset wins", 100, 8192, {100 + 6000, 100 + 300}, 100 + 300},
        {"negative window count scans nothing", 100, -8192, {150}, 0},
    };
    // A window covers 4102 bytes, so a six-byte signature at 4097 ends at 4103 and is missed. One
    // at 4099 overruns it too, but the next window starts at 4096 and holds it whole.
    for (const Case& c : cases) {
        open(fileWithSignatureAt(20000, c.at));
        EXPECT_EQ(repair.search_8BIM040C(c.start, c.length), c.expected) << c.what;
    }
}

TEST_F(ThumbnailScan, OnlyTheSingleWindowFormPollsStop) {
    open(fileWithSignatureAt(20000, {500}));
    // The signature at 500 is within the first window of both calls, so only the stop poll can
    // make their results differ.
    repair.setStopflag(true);
    EXPECT_EQ(repair.search_8BIM040C(100, 4096), 0);     // one window: stopped
    EXPECT_EQ(repair.search_8BIM040C(100, 4097), 500);  // two windows: no poll
}

TEST_F(ThumbnailScan, CopiesTheJpegOfAnEmptyOrNamedResource) {
    // A resource name is a length byte and its text, padded to an even size: 2 bytes when empty,
    // 10 for "Thumbnail", 4 for "ab". The JPEG's position shifts with it.
    for (std::string name : {"", "Thumbnail", "ab"}) {
        Document d;
        d.thumbnailJpeg = patternPlane(1, 2 * 1024 + 452, 9);
        d.thumbnailName = name;
        d.extraResourceBefore = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 2, 1, 2};
        Built b = build(d);
        run(b.bytes, "photo.psd");
        EXPECT_EQ(workFile("photo.psd_thumbnail.jpg"), d.thumbnailJpeg) << "name '" << name << "'";
    }
}

TEST_F(ThumbnailScan, ChunkAndTailSizesAndTooSmallResources) {
    Bytes source = patternPlane(1, 5000, 3);
    std::copy_n("8BPS", 4, source.begin());
    struct Case {
        int64_t length;
        size_t expected;
    } cases[] = {{2 * 1024 + 452, 2 * 1024 + 452}, {1024, 1024}, {0, 0}, {-5, 0}};
    for (const Case& c : cases) {
        open(source);
        repair.thumbnailImage(40, c.length);
        Bytes got = workFile("doc.psd_thumbnail.jpg");
        // Must stop on a wrong size, since std::equal below would read past the source if got were
        // too long.
        ASSERT_EQ(got.size(), c.expected) << c.length;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin() + 40));
        EXPECT_EQ(repair.mutableStringArray.back(), work + "/doc.psd_thumbnail.jpg");
    }
}

TEST_F(ThumbnailScan, GuardAbortsAtEqualFreeSpaceAndWritesAtOneMore) {
    Bytes source = patternPlane(1, 3000, 3);
    for (uint64_t freeBytes : {1024u, 1025u}) {
        open(source);
        repair.setFreeSpaceQuery([&](const std::string&) { return freeBytes; });
        // Without this, an abort posted in the 1024 round could still be counted in the 1025
        // round.
        recorder.posts.clear();
        repair.thumbnailImage(40, 1024);
        EXPECT_EQ(workFile("doc.psd_thumbnail.jpg").size(), freeBytes == 1024 ? 0u : 1024u);
        EXPECT_EQ(recorder.count(1), freeBytes == 1024 ? 1 : 0);
        EXPECT_EQ(repair.recoverFileLocationField.empty(), freeBytes == 1024);
    }
}

TEST_F(ThumbnailScan, TheTailGoesThroughTheGuardToo) {
    open(patternPlane(1, 3000, 3));
    repair.setFreeSpaceQuery([](const std::string&) -> uint64_t { return 100; });  // room for no tail of 452
    // 452 is less than a chunk of 1024, so the tail is the only write and the one abort comes from
    // its check.
    repair.thumbnailImage(40, 452);
    EXPECT_EQ(workFile("doc.psd_thumbnail.jpg").size(), 0u);
    EXPECT_EQ(recorder.count(1), 1);
}
