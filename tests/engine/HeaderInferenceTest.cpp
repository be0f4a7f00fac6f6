// A lost header is inferred from what the document still holds.
#include "EngineFixture.h"

using namespace belvix::testing;

namespace {

// The slices resource (0x041A, version 6) with the canvas rectangle.
Bytes slicesResource(int32_t height, int32_t width) {
    Bytes r;
    put32(r, 6);
    put32(r, 0);
    put32(r, 0);
    put32(r, height);
    put32(r, width);
    put32(r, 0);
    return resourceBlock(0x041A, "", r);
}

}  // namespace

using HeaderInference = EngineFixture;

TEST_F(HeaderInference, LayersAndCompositeComeBackWithoutTheHeader) {
    struct Case {
        const char* what;
        int version;
        int depth;
        bool slices;        // the canvas size is in the resources
        size_t zeroed;      // first bytes zeroed
        bool composite;     // the composite can be confirmed
    };
    const Case cases[] = {
        {"signature lost", 1, 8, true, 4, true},
        {"header zeroed", 1, 8, true, 26, true},
        {"header zeroed, version 2", 2, 8, true, 26, true},
        {"header zeroed, 16-bit", 1, 16, true, 26, true},
        {"header zeroed, layers at the origin cover the canvas", 1, 8, false, 26, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document d;
        d.version = c.version;
        d.depth = c.depth;
        d.height = 6;
        d.width = 8;
        if (c.slices) d.extraResourceBefore = slicesResource(6, 8);
        const int bytes = c.depth / 8;
        // With the slices resource, no layer reaches the canvas' edges: the
        // sides come from the resource alone.
        const int32_t side = c.slices ? 4 : 6;
        d.layers.push_back(patternLayer(0, 0, side, side * bytes, {-1, 0, 1, 2}, Coding::Rle, 10));
        d.layers.back().right = c.slices ? 4 : 8;  // the plane rows hold that many samples of `bytes` bytes
        if (!c.slices) {
            d.layers.back() = patternLayer(0, 0, 6, 8 * bytes, {-1, 0, 1, 2}, Coding::Rle, 10);
            d.layers.back().right = 8;
        }
        d.layers.push_back(patternLayer(1, 2, 5, 2 + 4 * bytes, {0, 1, 2}, Coding::Rle, 50));
        d.layers.back().right = 6;
        d.composite = patternPlane(3 * 6, 8 * bytes, 90);
        d.compositeCompression = 1;
        Bytes b = build(d).bytes;
        std::fill(b.begin(), b.begin() + long(c.zeroed), 0);
        ASSERT_TRUE(repair.isFileValidAtPath(dir.file("probe.psd", b)));
        run(b);
        EXPECT_TRUE(repair.headerInferred);
        EXPECT_EQ(imageDataOf(workFile("layer0_image.psd")), colourPlanes(d.layers[0]));
        EXPECT_EQ(imageDataOf(workFile("layer1_image.psd")), colourPlanes(d.layers[1]));
        const Bytes layer = workFile("layer0_image.psd");
        ASSERT_GE(layer.size(), 26u);
        EXPECT_EQ(layer[23], c.depth);
        EXPECT_EQ(layer[25], 3);  // RGB, from three colour channels
        if (c.composite) {
            EXPECT_EQ(imageDataOf(workFile("doc.psd_repaired.psd")), d.composite);
        }
        std::filesystem::remove_all(work);
    }
}

TEST_F(HeaderInference, TheCompositeRowTableGivesTheSidesOrTheCompositeIsSkipped) {
    // No layer reaches the canvas' edges and there is no slices resource:
    // the composite's row table (channels x height rows to the end of the
    // file) and its first row (the width) must leave one channel count.
    for (const int32_t height : {9, 12}) {
        SCOPED_TRACE(height);
        Document d;
        d.height = height;
        d.width = 8;
        d.layers.push_back(patternLayer(1, 1, 5, 5, {0, 1, 2}, Coding::Rle, 10));
        d.composite = patternPlane(3 * height, 8, 90);
        d.compositeCompression = 1;
        Bytes b = build(d).bytes;
        std::fill(b.begin(), b.begin() + 26, 0);
        run(b);
        EXPECT_TRUE(repair.headerInferred);
        EXPECT_EQ(imageDataOf(workFile("layer0_image.psd")), colourPlanes(d.layers[0]));
        if (height == 9) {
            // 27 rows: only 3 channels of 9 rows hold the layer.
            EXPECT_EQ(imageDataOf(workFile("doc.psd_repaired.psd")), d.composite);
        } else {
            // 36 rows: 3 channels of 12 rows or 4 of 9; no guess.
            EXPECT_FALSE(workHas("doc.psd_repaired.psd"));
        }
        std::filesystem::remove_all(work);
    }
}
