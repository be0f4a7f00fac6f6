/*
 * Exercises decodeImage by itself, outside a whole run. Each test calls open for the run's set-up,
 * writes a file into the work folder by hand and passes its path to decodeImage. Results are read
 * back from disk and from the lists of the shared repair object.
 */
#include <fstream>

#include "EngineFixture.h"

using namespace belvix::testing;

namespace {
// A salvaged-document lead-in announcing `channels` x rows x columns.
Bytes leadIn(int channels, int32_t rows, int32_t columns) {
    Document d;
    d.channels = channels;
    d.height = rows;
    d.width = columns;
    Bytes b = build(d).bytes;
    b.resize(26);
    put32(b, 0);
    // Completes the 48 bytes before the coded data: 4 for empty resources, 4 for a layer and mask
    // section length of 8 (i == 7 is its lowest byte), those 8 zero bytes, and 2 for compression
    // 0.
    for (int i = 0; i < 18; ++i) b.push_back(i == 7 ? 8 : 0);
    return b;
}
}  // namespace

using Decoder = EngineFixture;

TEST_F(Decoder, PackBitsRunsDecodeInPlaceUnderTheSameName) {
    // 0xFD is -3 as a signed byte, so the next byte comes out 1 + 3 = 4 times; 0x02 announces 2 +
    // 1 = 3 literal bytes.
    struct Case {
        const char* what;
        Bytes coded;
        Bytes decoded;
    } cases[] = {
        {"repeat", {0xFD, 0x41}, {0x41, 0x41, 0x41, 0x41}},
        {"literal", {0x02, 0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}},
        {"-128 is a no-op", {0x80, 0x00, 0x07}, {0x07}},
        {"a literal cut off by the end keeps the bytes present", {0x05, 0x01, 0x02}, {0x01, 0x02}},
        {"no image data", {}, {}},
    };
    for (const Case& c : cases) {
        open(Bytes{'8', 'B', 'P', 'S'});
        Bytes document = leadIn(1, 1, 64);
        document.insert(document.end(), c.coded.begin(), c.coded.end());
        const std::string path = work + "/layer0_image.psd";
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before decodeImage opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(document.data()), long(document.size()));
        repair.decodeImage(path, 48);
        const Bytes out = workFile("layer0_image.psd");
        EXPECT_EQ(imageDataOf(out), c.decoded) << c.what;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 48, document.begin())) << c.what;
        EXPECT_FALSE(workHas("decode_layer0_image.psd")) << c.what;
        EXPECT_EQ(repair.mutableStringArray.back(), path) << c.what;
    }
}

TEST_F(Decoder, LongStreamsAcrossManyWindowsAndTheAnnouncedLimit) {
    // 3000 literal runs of 2 bytes: far more than one decoding window.
    Bytes raw = patternPlane(1, 6000, 9);
    Bytes coded;
    for (size_t i = 0; i < raw.size(); i += 2) coded.insert(coded.end(), {0x01, raw[i], raw[i + 1]});
    // 6000 columns take every run; 2500 must end the output after run 1250, with coded bytes left
    // over.
    for (int32_t columns : {6000, 2500}) {
        open(Bytes{'8', 'B', 'P', 'S'});
        Bytes document = leadIn(1, 1, columns);
        document.insert(document.end(), coded.begin(), coded.end());
        const std::string path = work + "/c.psd";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(document.data()), long(document.size()));
        // With this set, the path is expected in mainFileArray instead of mutableStringArray.
        repair.boolValue = true;
        repair.decodeImage(path, 48);
        EXPECT_EQ(imageDataOf(workFile("c.psd")), Bytes(raw.begin(), raw.begin() + columns));
        EXPECT_EQ(repair.mainFileArray.back(), path);
    }
}

TEST_F(Decoder, AfterAnAbortNothingIsTouched) {
    open(Bytes{'8', 'B', 'P', 'S'});
    const std::string path = work + "/layer0_image.psd";
    std::ofstream(path) << "coded";
    repair.recoverFileLocationField.clear();
    repair.decodeImage(path, 48);
    EXPECT_EQ(readFile(path), (Bytes{'c', 'o', 'd', 'e', 'd'}));
    EXPECT_TRUE(repair.mutableStringArray.empty());
}
