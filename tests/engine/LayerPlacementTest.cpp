// A record whose channel list cannot be read is placed from the layer
// section's structure; whatever happens to it, no other layer's pixels move.
#include "EngineFixture.h"

using namespace belvix::testing;

namespace {

// Three layers; the middle one is the one the tests damage.
Document threeLayers(int version, bool filterMask) {
    Document d;
    d.version = version;
    d.height = 8;
    d.width = 8;
    d.layers.push_back(patternLayer(0, 0, 4, 5, {-1, 0, 1, 2}, Coding::Rle, 10));
    d.layers.push_back(patternLayer(1, 1, 6, 7, {-1, 0, 1, 2}, Coding::Rle, 50));
    d.layers.push_back(patternLayer(2, 2, 8, 8, {0, 1, 2}, Coding::Raw, 90));
    d.filterMask = filterMask;
    d.composite = patternPlane(3 * 8, 8, 130);
    d.compositeCompression = 1;
    return d;
}

}  // namespace

using LayerPlacement = EngineFixture;

TEST_F(LayerPlacement, ADamagedRecordNeverShiftsAnotherLayer) {
    struct Case {
        const char* what;
        int version;
        bool filterMask;
        // What is written over the middle record: its channel count, or its
        // whole channel list.
        bool wholeList;
        bool middleExact;  // the count alone is lost: the record is read from where it starts
    };
    const Case cases[] = {
        {"count overwritten", 1, true, false, true},
        {"count overwritten, version 2", 2, false, false, true},
        {"channel list overwritten", 1, true, true, false},
        {"channel list overwritten, version 2", 2, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Document d = threeLayers(c.version, c.filterMask);
        Built b = build(d);
        const size_t entry = c.version == 2 ? 10 : 6;
        const size_t signature = b.recordSignatures[1];
        const size_t count = signature - entry * 4 - 2;
        if (c.wholeList) {
            for (size_t i = count; i < signature; ++i) b.bytes[i] = uint8_t(0x90 + i % 7);
        } else {
            b.bytes[count] = 0x7F;
            b.bytes[count + 1] = 0x3A;
        }
        run(b.bytes);
        EXPECT_EQ(imageDataOf(workFile("layer0_image.psd")), colourPlanes(d.layers[0]));
        if (c.middleExact) EXPECT_EQ(imageDataOf(workFile("layer1_image.psd")), colourPlanes(d.layers[1]));
        else EXPECT_FALSE(workHas("layer1_image.psd") || workHas("layer1_image .psd"));
        // The last layer keeps its number and its own pixels.
        EXPECT_EQ(imageDataOf(workFile("layer2_image .psd")), colourPlanes(d.layers[2]));
        EXPECT_EQ(imageDataOf(workFile("doc.psd_repaired.psd")), d.composite);
        std::filesystem::remove_all(work);
    }
}

TEST_F(LayerPlacement, ALastRecordWithoutBlocksBeforeTheFilterMaskKeepsItsData) {
    // The walk over the last record's blocks reaches the filter-mask block,
    // whose end is followed by the composite's compression code: that is
    // not where the channel data begin.
    Document d = threeLayers(1, true);
    d.layers[2].channels[0].coding = Coding::Rle;
    run(build(d).bytes);
    EXPECT_EQ(imageDataOf(workFile("layer2_image .psd")), colourPlanes(d.layers[2]));
    EXPECT_EQ(imageDataOf(workFile("layer0_image.psd")), colourPlanes(d.layers[0]));
}
