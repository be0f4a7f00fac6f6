// The PackBits reader against a plain reference decoder: read in pieces of
// any size, across refills of the read-ahead buffer (also when another read
// of the same handle comes in between), with rows cut where they end; and
// skipped (counted without being written) in the same pieces; and one row
// decoded from memory.
#include <gtest/gtest.h>

#include <random>

#include "engine/PackBits.h"
#include "support/FileContents.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Rows of `rowBytes` decoded from `coded`; a run overflowing its row is cut
// there; a run cut off by the end keeps the bytes present.
Bytes referenceRows(const Bytes& coded, size_t rowBytes, size_t rows) {
    Bytes out;
    size_t i = 0;
    for (size_t r = 0; r < rows && i < coded.size(); ++r) {
        size_t fill = 0;
        while (fill < rowBytes && i < coded.size()) {
            const int8_t n = static_cast<int8_t>(coded[i++]);
            Bytes run;
            if (n >= 0) {
                for (int k = 0; k <= n && i < coded.size(); ++k) run.push_back(coded[i++]);
            } else if (n != -128 && i < coded.size()) {
                run.assign(size_t(1 - n), coded[i++]);
            }
            const size_t keep = std::min(run.size(), rowBytes - fill);
            out.insert(out.end(), run.begin(), run.begin() + long(keep));
            fill += keep;
        }
    }
    return out;
}

Bytes randomCoded(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes coded;
    while (coded.size() < size) {
        const int kind = int(random() % 4);
        if (kind == 0) {
            coded.push_back(0x80);  // no-op
        } else if (kind == 1) {
            const int n = int(random() % 128);
            coded.push_back(uint8_t(n));
            for (int k = 0; k <= n; ++k) coded.push_back(uint8_t(random()));
        } else {
            coded.push_back(uint8_t(-int(random() % 127) - 1));
            coded.push_back(uint8_t(random()));
        }
    }
    return coded;
}

class PackBitsTest : public testing::Test {
protected:
    void write(Bytes prefix, const Bytes& coded) {
        prefix.insert(prefix.end(), coded.begin(), coded.end());
        belvix::testing::writeFile(path, prefix);
    }
    belvix::testing::TempFolder dir;
    std::string path = dir.sub("packbits");
};

TEST_F(PackBitsTest, RowsMatchTheReferenceWhateverThePieces) {
    const Bytes prefix(1000, 0xEE);  // the range starts inside the file
    struct Case {
        const char* what;
        Bytes coded;
        size_t rowBytes, rows;
    } cases[] = {
        {"short runs, narrow rows", randomCoded(5000, 1), 7, 4000},
        {"longer than the read-ahead buffer", randomCoded(300 * 1024, 2), 4096, 1000},
        {"rows wider than any run", randomCoded(20000, 3), 100000, 3},
        {"a repeat whose value is cut off", {0x02, 1, 2, 3, 0xFE}, 10, 2},
        {"a literal cut off", {0x05, 1, 2}, 10, 2},
        {"no-ops only", {0x80, 0x80, 0x80}, 4, 4},
    };
    for (const Case& c : cases) {
        write(prefix, c.coded);
        const Bytes expected = referenceRows(c.coded, c.rowBytes, c.rows);
        for (int64_t piece : {1, 3, 128, 4096}) {
            for (bool interleave : {false, true}) {
                belvix::ReadHandle input(path);
                belvix::PackBitsReader reader(input, 1000, 1000 + int64_t(c.coded.size()));
                Bytes got;
                uint8_t other[16];
                int reads = 0;
                for (size_t r = 0; r < c.rows && !reader.exhausted(); ++r) {
                    size_t fill = 0;
                    while (fill < c.rowBytes) {
                        const int64_t want = std::min<int64_t>(piece, int64_t(c.rowBytes - fill));
                        uint8_t buffer[4096];
                        const int64_t n = reader.read(buffer, want);
                        got.insert(got.end(), buffer, buffer + n);
                        fill += size_t(n);
                        // Now and then another read of the handle moves its
                        // buffer elsewhere.
                        if (interleave && ++reads % 97 == 0) input.readAt(0, other, sizeof other);
                        if (n < want) break;
                    }
                    reader.dropRun();
                    if (fill < c.rowBytes) break;
                }
                EXPECT_EQ(got, expected) << c.what << ", pieces of " << piece << (interleave ? ", interleaved" : "");
            }

            // skip() counts what read() gives, in the same pieces.
            belvix::ReadHandle input(path);
            belvix::PackBitsReader reader(input, 1000, 1000 + int64_t(c.coded.size()));
            size_t counted = 0;
            for (size_t r = 0; r < c.rows && !reader.exhausted(); ++r) {
                size_t fill = 0;
                while (fill < c.rowBytes) {
                    const int64_t want = std::min<int64_t>(piece, int64_t(c.rowBytes - fill));
                    const int64_t n = reader.skip(want);
                    fill += size_t(n);
                    if (n < want) break;
                }
                reader.dropRun();
                counted += fill;
                if (fill < c.rowBytes) break;
            }
            EXPECT_EQ(counted, expected.size()) << c.what << ", skipped in pieces of " << piece;
        }
    }
}

// The decoder of one row held in memory (the previews') gives what the
// reference gives for that row, cut inputs and rows of every width included.
TEST(PackBitsRow, OneRowInMemoryMatchesTheReference) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const Bytes coded = randomCoded(600, seed);
        for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{131}, coded.size()}) {
            const Bytes input(coded.begin(), coded.begin() + long(std::min(cut, coded.size())));
            for (size_t rowBytes : {size_t{1}, size_t{5}, size_t{128}, size_t{700}, size_t{100000}}) {
                const Bytes expected = referenceRows(input, rowBytes, 1);
                Bytes got(rowBytes, 0xEE);
                const size_t n = belvix::packBitsDecodeRow(input.data(), input.size(), got.data(), rowBytes);
                got.resize(n);
                EXPECT_EQ(got, expected) << "seed " << seed << ", " << input.size() << " bytes, row of " << rowBytes;
            }
        }
    }
}

}  // namespace
