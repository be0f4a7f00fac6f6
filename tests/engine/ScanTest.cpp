/*
 * Searches files built from filler and planted 8BIM signatures, and checks which offset the engine
 * reports. The fixture tests open the file first, then compare a returned offset or
 * repair.last8BIMOffset, where 0 means nothing was found. The pair search at the end works on
 * plain pointers into a buffer and opens no file.
 */
#include "EngineFixture.h"
#include "engine/Signatures.h"

using namespace belvix::testing;

namespace {
Bytes filler(size_t size) {
    // The size must be at least 4 to hold the file signature; 0x11 occurs in no planted signature,
    // so filler cannot match.
    Bytes b(size, 0x11);
    std::copy_n("8BPS", 4, b.begin());
    return b;
}
void putAt(Bytes& b, size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.begin() + long(at)); }
}  // namespace

using SignatureScan = EngineFixture;

TEST_F(SignatureScan, WindowCountLowestMatchAndBoundaries) {
    struct Case {
        const char* what;
        int64_t length;
        std::vector<size_t> at;  // relative to start 100
        int64_t expected;        // relative, -1 none
    } cases[] = {
        {"length 0 scans one window", 0, {500}, 500},
        {"length -1024 scans nothing", -1024, {500}, -1},
        {"length -1025 scans one window", -1025, {500}, 500},
        {"1025 bytes: two windows, 2056 bytes", 1025, {2052}, 2052},
        {"1025 bytes: nothing past the second window", 1025, {2053}, -1},
        {"across the window step", 4096, {1022}, 1022},
        {"the lower of two", 4096, {3000, 1500}, 1500},
        {"just past the range end, inside the last window", 1000, {1010}, 1010},
    };
    // For 1025 bytes, a signature at 2052 ends at 2056, the last place the two windows reach; at
    // 2053 it ends one byte later and is missed.
    for (const Case& c : cases) {
        Bytes b = filler(10000);
        for (size_t a : c.at) putAt(b, 100 + a, "8BIM");
        open(b);
        const int64_t got = repair.search_8BIMOffset(100, c.length);
        // The search returns an absolute offset, or 0 for none, so -1 becomes 0 and the others
        // gain the start of 100.
        EXPECT_EQ(got, c.expected < 0 ? 0 : 100 + c.expected) << c.what;
    }
}

TEST_F(SignatureScan, FilterMaskKeyIsExactAndMustBeWhole) {
    Bytes b = filler(3000);
    putAt(b, 200, "8BIMFmsk");  // wrong case
    putAt(b, 400, "8BIMFMsk");
    putAt(b, 900, "8BIMFMsk");
    open(b);
    EXPECT_EQ(repair.search_8BIMFMsk(26, 3000 - 26), 400);

    Bytes cut = filler(1000);
    putAt(cut, 995, "8BIMF");  // key cut off by the end of the file
    open(cut);
    EXPECT_EQ(repair.search_8BIMFMsk(26, 1000 - 26), 0);
}

TEST_F(SignatureScan, LastBlockWalkConfirmsOnRawRleOrZipAndPassesOverTheRest) {
    // Blocks: "8BIM" key length data; what follows the last one decides.
    auto blocks = [](std::vector<std::pair<std::string, Bytes>> list) {
        Bytes b = filler(200);
        for (auto& [key, data] : list) {
            putText(b, "8BIM" + key);
            put32(b, int64_t(data.size()));
            b.insert(b.end(), data.begin(), data.end());
        }
        return b;
    };
    struct Case {
        const char* what;
        Bytes after;
        bool confirmsSecond;
    } cases[] = {
        {"RLE channel data", {0, 1, 0, 0}, true},
        {"raw channel data", {0, 0, 9, 9}, true},
        {"zip channel data", {0, 2, 0x78, 0x9C}, true},
        {"zip with prediction", {0, 3, 0x78, 0x9C}, true},
        {"anything else", {0, 7, 1, 1}, false},
    };
    for (const Case& c : cases) {
        // The first block takes 12 header bytes and 6 data bytes from 200, so the second starts at
        // 218.
        Bytes b = blocks({{"luni", {0, 0, 0, 9, 0, 0}}, {"lsct", {1, 2, 3, 4}}});
        b.insert(b.end(), c.after.begin(), c.after.end());
        b.resize(b.size() + 600, 0x11);
        open(b);
        repair.findLast8BIM(150, int64_t(b.size()) - 150);
        const int64_t second = 200 + 12 + 6;
        EXPECT_EQ(repair.last8BIMOffset, c.confirmsSecond ? second : 0) << c.what;
    }
}

TEST_F(SignatureScan, LastBlockWalkEndsOnLengthsThatDoNotAdvance) {
    // The next block is expected at the start plus 12 plus the length: -12 leads from 200 back to
    // 200, and lower values lead further back. Following them could repeat the same block forever,
    // so returning at all is part of the check.
    for (int64_t length : {int64_t{-12}, int64_t{-13}, int64_t{-2147483647} - 1}) {
        Bytes b = filler(200);
        putText(b, "8BIMlsct");
        put32(b, length);
        b.resize(b.size() + 3000, 0x11);
        open(b);
        repair.findLast8BIM(150, 2000);
        EXPECT_EQ(repair.last8BIMOffset, 0) << length;
    }
}

TEST_F(SignatureScan, StoppedWalkConfirmsNothing) {
    Bytes b = filler(200);
    putText(b, "8BIMluni");
    put32(b, 2);
    putText(b, "ab");
    putText(b, "8BIMlsct");
    put32(b, 0);
    // The value 1 after the last block is what the RLE case confirms on, so the 0 expected below
    // rests on the stop flag.
    put16(b, 1);
    open(b);
    repair.setStopflag(true);
    repair.findLast8BIM(150, 200);
    EXPECT_EQ(repair.last8BIMOffset, 0);
}

// The block-wise pair search must answer what a byte-by-byte one does, at
// every place in a block, at the seams of blocks and in the tail, and never
// read past the byte after its end (the buffer here ends there exactly).
TEST(BytePairSearch, FindsTheFirstPairWhereverItLies) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{95}, size_t{200}}) {
        for (size_t at = 0; at <= length; ++at) {
            // The extra byte lets a pair start at length - 1 with its second byte at index length.
            // When at equals length no B is written, and the search must return end.
            Bytes b(length + 1, '8');  // "8" everywhere: only the second byte tells
            if (at + 1 <= length) b[at + 1] = 'B';
            if (at + 3 <= length) b[at + 3] = 'B';  // a later pair must not win
            const uint8_t* end = b.data() + length;
            const uint8_t* found = belvix::findBytePair(b.data(), end, '8', 'B');
            const size_t expected = at < length ? at : length;
            EXPECT_EQ(found - b.data(), static_cast<ptrdiff_t>(expected)) << "length " << length << ", pair at " << at;
        }
    }
}
