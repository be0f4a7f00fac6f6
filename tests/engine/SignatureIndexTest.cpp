// The signature index answers what a search of the whole file would, also
// for signatures across the seams of its reads and past the number of blend
// signatures it holds.
#include <gtest/gtest.h>

#include <random>

#include "engine/SignatureIndex.h"
#include "engine/Signatures.h"
#include "platform/Files.h"
#include "support/FileContents.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using belvix::SignatureIndex;

void plant(Bytes& b, size_t at, const char* text, size_t n) {
    if (at + n <= b.size()) std::copy(text, text + n, b.begin() + long(at));
}

class SignatureIndexTest : public testing::Test {
protected:
    void write(const Bytes& b) { belvix::testing::writeFile(path, b); }
    // The lowest blend signature at or after `from` ending by `to`, found
    // the slow way; -1 when none.
    int64_t bruteForce(const Bytes& b, int64_t from, int64_t to) {
        for (int64_t p = std::max<int64_t>(from, 0); p + 8 <= std::min<int64_t>(to, int64_t(b.size())); ++p)
            if (std::memcmp(&b[size_t(p)], "8BIM", 4) == 0 && belvix::signatures::isBlendModeKey(&b[size_t(p) + 4]))
                return p;
        return -1;
    }
    belvix::testing::TempFolder dir;
    std::string path = dir.sub("signature-index");
};

TEST_F(SignatureIndexTest, AnswersAsASearchOfTheFileWould) {
    std::mt19937 random(11);
    Bytes b(600 * 1024);
    for (auto& x : b) x = uint8_t(random() % 3 == 0 ? '8' : random());  // many false starts
    // Blend signatures, some across the seams of 256 KiB reads; a filter
    // mask; an embedded document; a signature in the header, which is not
    // looked at.
    const size_t seam = belvix::ReadHandle::kMaxView + 26;
    for (size_t at : {size_t(2), size_t(100), seam - 3, seam - 7, seam + 1, size_t(400000), b.size() - 8})
        plant(b, at, "8BIMnorm", 8);
    plant(b, seam - 5, "8BIMdark", 8);
    plant(b, 300001, "8BIMFMsk", 8);
    plant(b, 500000, "8BIMFMsk", 8);
    plant(b, 350000, "8BPS\0\1", 6);
    plant(b, 26, "8BPS\0\1", 6);  // at 26: not an embedded document
    write(b);

    belvix::ReadHandle input(path);
    // One scan, and scans of pieces on several threads, some of whose seams
    // cut planted signatures.
    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        SignatureIndex index;
        if (threads == 1) index.build(input, int64_t(b.size()));
        else index.build(input, int64_t(b.size()), threads, 1024);
        EXPECT_EQ(index.firstFilterMask(), 300001);
        EXPECT_EQ(index.firstEmbeddedDocument(), 350000);
        EXPECT_EQ(index.completeUntil(), INT64_MAX);

        for (int64_t from : {int64_t(26), int64_t(101), int64_t(seam - 7), int64_t(seam - 6), int64_t(seam),
                             int64_t(400001), int64_t(b.size() - 8), int64_t(b.size())}) {
            for (int64_t to : {from + 7, from + 8, from + 4000, int64_t(b.size()), INT64_MAX / 2}) {
                int64_t at = 0;
                const auto answer = index.firstRecordSignature(from, to, at);
                ASSERT_NE(answer, SignatureIndex::Answer::Unknown);
                const int64_t expected = bruteForce(b, from, to);
                EXPECT_EQ(answer == SignatureIndex::Answer::Found ? at : -1, expected) << from << ".." << to;
            }
        }
    }
}

TEST_F(SignatureIndexTest, PastWhatItHoldsItSaysWhereToSearchTheFile) {
    const size_t count = SignatureIndex::kMaxRecordSignatures + 10;
    Bytes b(26 + 8 * count, 0);
    for (size_t i = 0; i < count; ++i) plant(b, 26 + 8 * i, "8BIMnorm", 8);
    write(b);
    belvix::ReadHandle input(path);
    SignatureIndex index;
    index.build(input, int64_t(b.size()));
    // Pieces on several threads, each finding more than the index holds.
    SignatureIndex pieces;
    pieces.build(input, int64_t(b.size()), 4, 1024);
    EXPECT_EQ(pieces.completeUntil(), index.completeUntil());
    for (int64_t from : {int64_t(26), int64_t(27), int64_t(b.size() / 2), int64_t(b.size() - 20)}) {
        int64_t at = 0, atPieces = 0;
        EXPECT_EQ(index.firstRecordSignature(from, INT64_MAX, at), pieces.firstRecordSignature(from, INT64_MAX, atPieces));
        EXPECT_EQ(at, atPieces) << from;
    }
    const int64_t firstUnheld = 26 + 8 * int64_t(SignatureIndex::kMaxRecordSignatures);
    EXPECT_EQ(index.completeUntil(), firstUnheld);

    int64_t at = 0;
    EXPECT_EQ(index.firstRecordSignature(26, INT64_MAX, at), SignatureIndex::Answer::Found);
    EXPECT_EQ(at, 26);
    EXPECT_EQ(index.firstRecordSignature(firstUnheld - 8, INT64_MAX, at), SignatureIndex::Answer::Found);
    EXPECT_EQ(index.firstRecordSignature(firstUnheld - 7, INT64_MAX, at), SignatureIndex::Answer::Unknown);
    EXPECT_EQ(at, firstUnheld);
    // The caller's search of the file from there finds the next one.
    EXPECT_EQ(belvix::findSignatureInFile(input, at, INT64_MAX / 2, "8BIM", 8, belvix::signatures::isBlendModeKey),
              firstUnheld);
    // Below the first position looked at, the index knows nothing.
    EXPECT_EQ(index.firstRecordSignature(0, INT64_MAX, at), SignatureIndex::Answer::Unknown);
    EXPECT_EQ(at, 0);
}

}  // namespace
