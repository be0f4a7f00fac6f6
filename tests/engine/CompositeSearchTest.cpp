// The composite is found when the stored lengths that lead to it are wrong.
#include "EngineFixture.h"

using namespace belvix::testing;

using CompositeSearch = EngineFixture;

TEST_F(CompositeSearch, AWrongResourcesLengthStillFindsTheImageData) {
    struct Case {
        const char* what;
        int version;
        bool filterMask;
        bool layers;
        int compression;
    };
    const Case cases[] = {
        {"layers, no filter mask, run-length", 1, false, true, 1},
        {"layers, no filter mask, raw", 1, false, true, 0},
        {"no layers: the resource blocks are walked", 1, false, false, 1},
        {"version 2, layers", 2, false, true, 1},
        {"version 2, filter mask", 2, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document d;
        d.version = c.version;
        d.height = 6;
        d.width = 8;
        d.thumbnailJpeg = patternPlane(1, 300, 1);
        // The layer is 4 rows by 5 columns, smaller than the 6 x 8 canvas; channel -1 is its mask.
        if (c.layers) d.layers.push_back(patternLayer(0, 0, 4, 5, {-1, 0, 1, 2}, Coding::Rle, 10));
        d.filterMask = c.filterMask;
        d.composite = patternPlane(3 * 6, 8, 90);
        d.compositeCompression = c.compression;
        Built b = build(d);
        // The length sits at 30 because the 26-byte header is followed only by a 4-byte colour
        // mode length of 0. The value stays positive as a signed number but points far beyond this
        // small file, so adding it cannot lead to the next section.
        set32(b.bytes, 30, 0x7FFFFFF0);  // the image resources length
        run(b.bytes);
        EXPECT_EQ(repair.mainImageOffset, int64_t(b.imageDataOffset));
        EXPECT_EQ(imageDataOf(workFile("doc.psd_repaired.psd")), d.composite);
        // Every case writes the same names, so a leftover file could satisfy the next one.
        std::filesystem::remove_all(work);
    }
}
