/*
 * Builds small layered documents in memory, opens each one and checks how many layer records the
 * signature search counts. The builder notes where it put each record's signature, and two of the
 * tests compare the search's offset list with those positions. The other tests vary the channel
 * lists, embed a whole document, spoil the rectangles or raise the stop flag, and check the count
 * alone.
 */
#include "EngineFixture.h"

using namespace belvix::testing;

namespace {

// Each key is four bytes, with short ones padded by a space. There are 28, the count the first
// test expects, so a key added here changes that number too.
const char* kAllKeys[] = {"norm", "mul ", "lum ", "pLit", "over", "scrn", "hMix", "lddg", "sLit", "vLit",
                          "idiv", "colr", "hue ", "lgCl", "pass", "sat ", "diss", "diff", "div ", "hLit",
                          "lite", "smud", "fdiv", "fsub", "dkCl", "lbrn", "lLit", "dark"};

Document documentWithKeys(std::vector<std::string> keys, uint8_t opacity) {
    Document d;
    d.height = 8;
    d.width = 8;
    uint8_t seed = 1;
    for (const auto& key : keys) {
        // The seed moves on before it is used: 14, 27, 40 and so on, wrapping at 256, so no two of
        // the 28 layers share one.
        Layer l = patternLayer(0, 0, 3, 4, {-1, 0, 1, 2}, Coding::Rle, seed += 13);
        l.blendKey = key;
        l.opacity = opacity;
        d.layers.push_back(l);
    }
    d.composite = patternPlane(3 * 8, 8, 7);
    return d;
}

}  // namespace

using RecordSearch = EngineFixture;

TEST_F(RecordSearch, EveryBlendModeAtAnyOpacityIsARecord) {
    for (uint8_t opacity : {uint8_t(255), uint8_t(128), uint8_t(0)}) {
        Built b = build(documentWithKeys(std::vector<std::string>(std::begin(kAllKeys), std::end(kAllKeys)), opacity));
        open(b.bytes);
        const int16_t count = repair.countAndFindOffsetOf8BIMnorm(26, int64_t(b.bytes.size()) - 26);
        // A wrong count ends the test here, before the loop could index the builder's list past
        // its end.
        ASSERT_EQ(count, 28) << int(opacity);
        for (int i = 0; i < count; ++i) EXPECT_EQ(repair.offset8BIMnorm[i], int64_t(b.recordSignatures[size_t(i)]));
    }
}

TEST_F(RecordSearch, SignaturesOutsideRecordsAreRefused) {
    Document d = documentWithKeys({"norm", "mul "}, 255);
    // "8BIMnorm" inside the composite image data and inside a divider block
    // of the first layer's extra data.
    const std::string noise = "8BIMnorm";
    std::copy(noise.begin(), noise.end(), d.composite.begin() + 20);
    Bytes divider;
    putText(divider, "8BIMlsct");
    // The length covers what follows it: 4 bytes for the number 3 and 8 for the text, 12 in all.
    put32(divider, 12);
    put32(divider, 3);
    putText(divider, "8BIMnorm");
    d.layers[0].extraBlocks = divider;
    Built b = build(d);
    open(b.bytes);
    // Two layers give two records; a decoy taken for a record would raise the count to 3 or 4.
    ASSERT_EQ(repair.countAndFindOffsetOf8BIMnorm(26, int64_t(b.bytes.size()) - 26), 2);
    EXPECT_EQ(repair.offset8BIMnorm[1], int64_t(b.recordSignatures[1]));
}

TEST_F(RecordSearch, RecordsOfAnEmbeddedDocumentAreIgnored) {
    Built inner = build(documentWithKeys({"norm", "scrn", "over"}, 255));
    Document outer = documentWithKeys({"norm"}, 255);
    Bytes block;
    putText(block, "8BIMlnk2");
    put32(block, int64_t(inner.bytes.size()));
    block.insert(block.end(), inner.bytes.begin(), inner.bytes.end());
    outer.layers[0].extraBlocks = block;
    Built b = build(outer);
    open(b.bytes);
    // The inner document has three records of its own, so a search that entered the block would
    // count 4.
    EXPECT_EQ(repair.countAndFindOffsetOf8BIMnorm(26, int64_t(b.bytes.size()) - 26), 1);
}

TEST_F(RecordSearch, ChannelListsInTheOrdersRealWritersUse) {
    struct Case {
        std::vector<int16_t> ids;
        int colourChannels;
    } cases[] = {{{-1, 0, 1, 2}, 3}, {{0, 1, 2}, 3}, {{0, 1, 2, -1}, 3}, {{-1, 0, 1, 2, -2}, 3}, {{-1}, 0}};
    for (const Case& c : cases) {
        Document d;
        d.layers.push_back(patternLayer(0, 0, 2, 3, c.ids, Coding::Raw, 5));
        d.composite = patternPlane(12, 4, 1);
        Built b = build(d);
        open(b.bytes);
        EXPECT_EQ(repair.countAndFindOffsetOf8BIMnorm(26, int64_t(b.bytes.size()) - 26), 1) << c.ids.size();
    }
}

TEST_F(RecordSearch, ImplausibleRecordsAreRefused) {
    struct Case {
        const char* what;
        int32_t top, left, bottom, right;
    } cases[] = {{"top below bottom", 5, 0, 2, 3}, {"left past right", 0, 9, 2, 3}, {"coordinate too large", 0, 0, 400000, 3}};
    for (const Case& c : cases) {
        Document d;
        // The layer is built as a proper 2 by 3 one and gets its bad rectangle afterwards, so the
        // rectangle is what differs from a record that would be accepted.
        Layer l = patternLayer(0, 0, 2, 3, {0, 1, 2}, Coding::Raw, 5);
        l.top = c.top;
        l.left = c.left;
        l.bottom = c.bottom;
        l.right = c.right;
        d.layers.push_back(l);
        d.composite = patternPlane(12, 4, 1);
        Built b = build(d);
        open(b.bytes);
        EXPECT_EQ(repair.countAndFindOffsetOf8BIMnorm(26, int64_t(b.bytes.size()) - 26), 0) << c.what;
    }
}

TEST_F(RecordSearch, StoppedCountKeepsWhatItFound) {
    Built b = build(documentWithKeys({"norm", "norm", "norm"}, 255));
    open(b.bytes);
    // The flag is up before the search starts, so none of the three records is counted.
    repair.setStopflag(true);
    EXPECT_EQ(repair.countAndFindOffsetOf8BIMnorm(26, int64_t(b.bytes.size()) - 26), 0);
}
