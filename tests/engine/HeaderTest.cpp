/*
 * Checks which headers isFileValidAtPath accepts and how the number readers treat byte order and
 * sign. The file tests start from one valid 26-byte header, change a field or cut the end, and
 * write it to a temporary folder for a new Repair to judge. The number test calls the static
 * readers directly on byte arrays.
 */
#include <gtest/gtest.h>

#include "engine/Repair.h"
#include "support/PsdBuilder.h"
#include "support/TempFolder.h"

using namespace belvix::testing;
using belvix::Repair;

namespace {

Bytes validHeader() {
    const Bytes document = build(Document{}).bytes;
    return Bytes(document.begin(), document.begin() + 26);
}

// One change to the valid header: the byte at `at` is overwritten first, then the file is cut to
// `keep` bytes.
struct HeaderCase {
    const char* what;
    int at;        // byte to change, -1 for none
    uint8_t value;
    size_t keep;   // bytes of the file kept
    bool accepted;
};

}  // namespace

TEST(HeaderTest, AcceptsVersionsOneAndTwoWithKnownDepthAndMode) {
    // Version, depth and mode are two-byte big-endian fields, at 4, 22 and 24. Setting a high byte
    // to 1 therefore gives version 257, depth 264 or mode 259, which a check of the low byte alone
    // would let through.
    const HeaderCase cases[] = {
        {"8-bit RGB", -1, 0, 26, true},
        {"version 2 (large document)", 5, 2, 26, true},
        {"version 3", 5, 3, 26, false},
        {"version 01 01", 4, 1, 26, false},
        {"reserved byte set", 9, 1, 26, false},
        {"signature", 0, 'X', 26, false},
        {"depth 4", 23, 4, 26, false},
        {"depth 01 08", 22, 1, 26, false},
        {"depth 1", 23, 1, 26, true},
        {"depth 16", 23, 16, 26, true},
        {"depth 32", 23, 32, 26, true},
        {"mode 5", 25, 5, 26, false},
        {"mode 6", 25, 6, 26, false},
        {"mode 10", 25, 10, 26, false},
        {"mode 01 03", 24, 1, 26, false},
        {"mode 0 bitmap", 25, 0, 26, true},
        {"mode 9 Lab", 25, 9, 26, true},
        {"mode 7 multichannel", 25, 7, 26, true},
        {"24 bytes up to the depth", -1, 0, 24, true},
        {"23 bytes", -1, 0, 23, false},
        {"empty file", -1, 0, 0, false},
    };
    TempFolder dir;
    for (const HeaderCase& c : cases) {
        Bytes header = validHeader();
        if (c.at >= 0) header[size_t(c.at)] = c.value;
        header.resize(c.keep);
        EXPECT_EQ(Repair().isFileValidAtPath(dir.file("h.psd", header)), c.accepted) << c.what;
    }
    EXPECT_FALSE(Repair().isFileValidAtPath(dir.path() + "/missing.psd"));
}

TEST(HeaderTest, Version2SidesGoUpTo300000) {
    const struct {
        uint32_t height, width;
        bool accepted;
    } cases[] = {{300000, 300000, true}, {300001, 4, false}, {4, 300001, false}, {0x80000000u, 4, false}};
    TempFolder dir;
    for (const auto& c : cases) {
        Bytes header = validHeader();
        // Sides above 30000 need version 2, so without this the 300000 case would not test the
        // upper limit.
        header[5] = 2;
        set32(header, 14, c.height);
        set32(header, 18, c.width);
        EXPECT_EQ(Repair().isFileValidAtPath(dir.file("h.psb", header)), c.accepted) << c.height << "x" << c.width;
    }
}

TEST(HeaderTest, NumbersAreBigEndianSigned32AndUnsigned16) {
    const uint8_t b256[] = {0, 0, 1, 0}, minus1[] = {0xFF, 0xFF, 0xFF, 0xFF}, min32[] = {0x80, 0, 0, 0};
    EXPECT_EQ(Repair::sizeOfLength(b256, 4), 256);
    // The same FF bytes read as -1 over four bytes but as 65535 over two: only the four-byte form
    // is signed.
    EXPECT_EQ(Repair::sizeOfLength(minus1, 4), -1);
    EXPECT_EQ(Repair::sizeOfLength(min32, 4), -2147483648LL);
    EXPECT_EQ(Repair::sizeOfLength(minus1, 2), 65535);

    const uint8_t two[] = {0, 2}, minus2[] = {0xFF, 0xFE}, min16[] = {0x80, 0};
    EXPECT_EQ(Repair::channelNumber(two, 2), 2);
    // Channel numbers are signed, as masks have negative ids: 0xFFFE is 65534 - 65536 = -2.
    EXPECT_EQ(Repair::channelNumber(minus2, 2), -2);
    EXPECT_EQ(Repair::channelNumber(min16, 2), -32768);
}
