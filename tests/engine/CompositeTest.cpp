#include "EngineFixture.h"

using namespace belvix::testing;

namespace {
Document flat(int compression, int32_t height, int32_t width, int channels = 3) {
    Document d;
    d.channels = channels;
    d.height = height;
    d.width = width;
    d.compositeCompression = compression;
    d.composite = patternPlane(int64_t(channels) * height, width, 17);
    return d;
}
}  // namespace

using Composite = EngineFixture;

TEST_F(Composite, RawAndRleCompositesAreRebuiltExactly) {
    struct Case {
        const char* what;
        Document doc;
    } cases[] = {
        {"raw", flat(0, 10, 12)},
        {"raw, an exact multiple of 4096 bytes", flat(0, 64, 64, 4)},  // 16384 bytes
        {"rle", flat(1, 100, 30)},
        {"rle with colour mode data", [] {
             Document d = flat(1, 9, 9);
             d.colourMode = 8;
             d.channels = 3;
             d.colourModeData = patternPlane(1, 30, 2);
             return d;
         }()},
        {"16-bit Lab, raw", [] {
             Document d = flat(0, 5, 6);
             d.depth = 16;
             d.colourMode = 9;
             d.composite = patternPlane(3 * 5, 12, 4);
             return d;
         }()},
    };
    for (const Case& c : cases) {
        Built b = build(c.doc);
        run(b.bytes, "photo.psd");
        const Bytes out = workFile("photo.psd_repaired.psd");
        ASSERT_GE(out.size(), 48u) << c.what;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 26, b.bytes.begin())) << c.what;
        EXPECT_EQ(imageDataOf(out), c.doc.composite) << c.what;
        EXPECT_EQ(recorder.completion()->files.front().fileName, "photo.psd_repaired") << c.what;
        recorder.posts.clear();
    }
}

TEST_F(Composite, GarbageRleStopsAtTheAnnouncedSize) {
    Document d = flat(1, 20, 20);
    Built b = build(d);
    // Replace the coded rows with repeat runs that would decode to 64 times
    // their size.
    const size_t rows = b.imageDataOffset + 2 + 2 * 3 * 20;
    for (size_t i = rows; i + 1 < b.bytes.size(); i += 2) {
        b.bytes[i] = 0x81;
        b.bytes[i + 1] = 0x55;
    }
    b.bytes.resize(b.bytes.size() + 100000, 0x81);
    run(b.bytes, "photo.psd");
    EXPECT_EQ(imageDataOf(workFile("photo.psd_repaired.psd")).size(), 3u * 20 * 20);
}

// A file far larger than its header says (here sparse: a few KiB on disk)
// must not make a composite of its size.
TEST_F(Composite, CopiesNoMoreThanTheHeaderAnnounces) {
    for (int compression : {0, 1}) {
        const Document d = flat(compression, 20, 20);
        const std::string path = dir.file("sparse.psd", build(d).bytes);
        std::filesystem::resize_file(path, 64ull << 20);
        work = dir.path() + "/work";
        repair.repairFileAtPath_andSaveAtPath(path, work);
        EXPECT_EQ(imageDataOf(workFile("sparse.psd_repaired.psd")), d.composite) << compression;
        recorder.posts.clear();
    }
}

TEST_F(Composite, TruncatedCompositeIsCopiedAsFarAsItGoes) {
    Built b = build(flat(0, 20, 20));
    b.bytes.resize(b.bytes.size() - 500);
    run(b.bytes, "photo.psd");
    EXPECT_EQ(imageDataOf(workFile("photo.psd_repaired.psd")).size(), 3u * 20 * 20 - 500);
}

// Cut before its first byte of image data, a composite left nothing: no
// document of it is written or listed, and a file with nothing else to give
// ends as nothing salvaged rather than as a repair.
TEST_F(Composite, ACompositeTheFileHoldsNoByteOfIsNotListed) {
    for (const int compression : {0, 1}) {
        const Built b = build(flat(compression, 20, 20));
        const size_t firstData = b.imageDataOffset + 2 + (compression == 1 ? 2 * 3 * 20 : 0);
        for (const size_t cut : {b.imageDataOffset + 2, firstData}) {
            SCOPED_TRACE(std::to_string(compression) + " cut at " + std::to_string(cut));
            run(Bytes(b.bytes.begin(), b.bytes.begin() + long(cut)), "photo.psd");
            EXPECT_FALSE(workHas("photo.psd_repaired.psd"));
            ASSERT_TRUE(recorder.completion());
            EXPECT_TRUE(recorder.completion()->files.empty());
            EXPECT_EQ(recorder.completion()->totalFilesSize, 0);
        }
        run(Bytes(b.bytes.begin(), b.bytes.begin() + long(firstData + 40)), "photo.psd");
        EXPECT_TRUE(workHas("photo.psd_repaired.psd")) << "a few bytes are a few pixels";
    }
}

TEST_F(Composite, ImageDataOffsetIsSettledThreeWays) {
    // 1. No filter-mask block: the stored section end.
    Document d = flat(0, 4, 4);
    d.layers.push_back(patternLayer(0, 0, 2, 2, {0, 1, 2}, Coding::Rle, 3));
    Built plain = build(d);
    run(plain.bytes);
    EXPECT_EQ(repair.mainImageOffset, int64_t(plain.imageDataOffset));

    // 2. A filter-mask block ending where the stored section ends.
    d.filterMask = true;
    Built masked = build(d);
    belvix::Repair second(center);
    second.repairFileAtPath_andSaveAtPath(dir.file("m.psd", masked.bytes), dir.path() + "/work2");
    EXPECT_EQ(second.mainImageOffset, int64_t(masked.imageDataOffset));

    // 3. A damaged section length: the end of the filter-mask block is taken
    // when image data (compression 0 or 1) follow it, else the stored end.
    for (bool followedByData : {true, false}) {
        Built damaged = build(d);
        set32(damaged.bytes, damaged.layerSectionOffset, 0x00100000);
        if (!followedByData) damaged.bytes[damaged.imageDataOffset + 1] = 2;
        belvix::Repair third(center);
        third.repairFileAtPath_andSaveAtPath(dir.file("d.psd", damaged.bytes), dir.path() + "/work3");
        const int64_t storedEnd = int64_t(damaged.layerSectionOffset) + 0x00100000 + 4;
        EXPECT_EQ(third.mainImageOffset, followedByData ? int64_t(damaged.imageDataOffset) : storedEnd);
    }
}

TEST_F(Composite, IndexedAndMultichannelDocumentsSkipLayers) {
    for (int mode : {2, 7}) {
        Document d = flat(0, 4, 4, mode == 2 ? 1 : 3);
        d.colourMode = mode;
        if (mode == 2) d.colourModeData = patternPlane(1, 768, 1);
        d.layers.push_back(patternLayer(0, 0, 2, 2, {0, 1, 2}, Coding::Rle, 3));
        d.filterMask = true;
        Built b = build(d);
        set32(b.bytes, b.layerSectionOffset, 0x7000);  // the filter-mask end is taken unchecked
        run(b.bytes, "i.psd");
        EXPECT_FALSE(workHas("layer0_image.psd")) << mode;
        EXPECT_EQ(repair.mainImageOffset, int64_t(b.imageDataOffset)) << mode;
        EXPECT_EQ(imageDataOf(workFile("i.psd_repaired.psd")), d.composite) << mode;
        std::filesystem::remove_all(work);
    }
}

TEST_F(Composite, DamagedLayerInfoLengthAndCountStillRecoverEveryLayer) {
    Document d = flat(1, 8, 8);
    d.layers = {patternLayer(0, 0, 4, 4, {-1, 0, 1, 2}, Coding::Rle, 5), patternLayer(2, 2, 8, 8, {-1, 0, 1, 2}, Coding::Rle, 55)};
    Built b = build(d);
    // junk over the layer info length and the layer count
    for (size_t i = 0; i < 6; ++i) b.bytes[b.layerInfoOffset + i] = uint8_t(0xA5 + i);
    run(b.bytes);
    for (int i = 0; i < 2; ++i) {
        Bytes expected;
        for (auto& c : d.layers[size_t(i)].channels)
            if (c.id >= 0) expected.insert(expected.end(), c.plane.begin(), c.plane.end());
        EXPECT_EQ(imageDataOf(workFile("layer" + std::to_string(i) + "_image.psd")), expected) << i;
    }
    EXPECT_EQ(imageDataOf(workFile("doc.psd_repaired.psd")), d.composite);
}

namespace {
uint64_t folderBytes(const std::string& folder) {
    uint64_t total = 0;
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}
}  // namespace

// The coded rows are decoded as they are read from the document: the
// composite document never holds them, only its lead-in, before the decoded
// document replaces it. A disk too small for the coded copy the guard still
// counts stops the run at the piece that copy had no room for, and leaves
// the copy as far as the guard allowed it.
TEST_F(Composite, RunLengthRowsAreDecodedWithoutACodedCopyTheGuardStillCounts) {
    const Document d = flat(1, 1000, 1000);  // coded to more than 1 MiB: two queues of the copy
    const Built b = build(d);
    const std::string coded = "photo.psd_repaired.psd";
    const size_t rows = b.imageDataOffset + 2 + 2 * 3 * 1000;
    const int64_t codedBytes = int64_t(b.bytes.size() - rows);
    ASSERT_GT(codedBytes, 1 << 20);

    uint64_t largestCopy = 0;
    bool decoding = false;  // from then on the name is the decoded document's
    repair.setFreeSpaceQuery([&](const std::string&) -> uint64_t {
        decoding = decoding || workHas("decode_" + coded);
        if (!decoding && workHas(coded)) largestCopy = std::max<uint64_t>(largestCopy, workFile(coded).size());
        return uint64_t(1) << 40;
    });
    run(b.bytes, "photo.psd");
    EXPECT_EQ(largestCopy, 48u);
    EXPECT_EQ(imageDataOf(workFile(coded)), d.composite);

    // Disks counted in bytes (the folder's files take their size) that end
    // in the first and in the second queue of the copy.
    for (int64_t room : {int64_t(5000), int64_t(1 << 20) + 9000}) {
        recorder.posts.clear();
        const uint64_t capacity = 48 + uint64_t(room);
        repair.setFreeSpaceQuery([&](const std::string&) -> uint64_t {
            const uint64_t used = folderBytes(work);
            return used < capacity ? capacity - used : 0;
        });
        run(b.bytes, "photo.psd");
        EXPECT_EQ(recorder.count(1), 1) << room;
        const Bytes copy = workFile(coded);
        // Every piece of 4096 that fitted, and the one that did not refused.
        const int64_t pieces = (room - 1) / 4096;
        ASSERT_EQ(int64_t(copy.size()), 48 + pieces * 4096) << room;
        EXPECT_TRUE(std::equal(copy.begin() + 48, copy.end(), b.bytes.begin() + std::ptrdiff_t(rows))) << room;
        EXPECT_FALSE(workHas("decode_" + coded)) << room;
        EXPECT_EQ(repair.refusedBytes, 4096u) << room;
    }
}
