// Large documents (version 2): 8-byte section and channel lengths, 4-byte
// row counts, 8-byte filter-mask length. Their layers, masks and composite
// must come back exactly; the salvaged documents are version 1 unless a side
// needs version 2.
#include "EngineFixture.h"

using namespace belvix::testing;

namespace {

// A document too short to hold a version gives 0, which matches neither expected version, instead
// of a read past its end.
uint16_t versionOf(const Bytes& document) { return document.size() >= 6 ? uint16_t(document[4] << 8 | document[5]) : 0; }

// Joins planes in the order given; `times` repeats each plane before the next one starts, so two
// planes taken twice give A A B B.
Bytes concat(std::initializer_list<const Bytes*> planes, int times = 1) {
    Bytes out;
    for (const Bytes* p : planes)
        for (int i = 0; i < times; ++i) out.insert(out.end(), p->begin(), p->end());
    return out;
}

}  // namespace

using LargeDocumentTest = EngineFixture;

TEST_F(LargeDocumentTest, LayersMasksAndCompositeComeBackExactInEveryCoding) {
    struct Case {
        const char* what;
        Coding coding;
        bool filterMask;
        int compositeCompression;
        const char* layerName;
    };
    // Layers coded run-length are expected under a name without a space, raw and zip ones with a
    // space before the extension.
    const Case cases[] = {
        {"run-length, filter mask", Coding::Rle, true, 1, "layer0_image.psd"},
        {"run-length, no filter mask", Coding::Rle, false, 1, "layer0_image.psd"},
        {"raw", Coding::Raw, true, 0, "layer0_image .psd"},
        {"zip", Coding::Zip, false, 0, "layer0_image .psd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document d;
        d.version = 2;
        d.height = 6;
        d.width = 9;
        d.thumbnailJpeg = patternPlane(1, 200, 3);
        d.layers.push_back(patternLayer(0, 0, 5, 7, {-1, 0, 1, 2}, c.coding, 10));
        // Starts at row 1, column 2 and reaches the canvas' bottom right corner. It has no mask,
        // so its colour planes begin at channels[0], while those of the first layer begin at
        // channels[1].
        d.layers.push_back(patternLayer(1, 2, 6, 9, {0, 1, 2}, c.coding, 60));
        d.filterMask = c.filterMask;
        d.composite = patternPlane(3 * 6, 9, 90);
        d.compositeCompression = c.compositeCompression;
        run(build(d).bytes, "big.psb");

        const Bytes layer0 = workFile(c.layerName);
        const Layer& l0 = d.layers[0];
        EXPECT_EQ(versionOf(layer0), 1) << "small enough for version 1";
        EXPECT_EQ(imageDataOf(layer0), concat({&l0.channels[1].plane, &l0.channels[2].plane, &l0.channels[3].plane}));
        const std::string maskName = c.coding == Coding::Rle ? "mask0_image.psd" : "mask0_image .psd";
        // The mask plane is 5 x 7 = 35 bytes, and its document holds it three times, 105 bytes.
        EXPECT_EQ(imageDataOf(workFile(maskName)), concat({&l0.channels[0].plane}, 3));  // as many as the colour channels
        const Layer& l1 = d.layers[1];
        // Index 5 is the layer number's digit in "layer0_image"; the rest of the name, space
        // included, stays as the coding requires.
        const std::string layer1Name = std::string(c.layerName).replace(5, 1, "1");
        EXPECT_EQ(imageDataOf(workFile(layer1Name)),
                  concat({&l1.channels[0].plane, &l1.channels[1].plane, &l1.channels[2].plane}));
        const Bytes composite = workFile("big.psb_repaired.psd");
        EXPECT_EQ(versionOf(composite), 1);
        EXPECT_EQ(imageDataOf(composite), d.composite);
        EXPECT_EQ(workFile("big.psb_thumbnail.jpg"), d.thumbnailJpeg);
    }
}

TEST_F(LargeDocumentTest, ASideOver30000KeepsVersion2) {
    Document d;
    d.version = 2;
    d.channels = 1;
    d.colourMode = 1;
    d.height = 2;
    // One more than the 30000 that version 1 allows. The version is chosen for each salvaged
    // document by its own sides, so the wide layer and the composite need version 2 while the 2 x
    // 40 layer does not.
    d.width = 30001;
    d.layers.push_back(patternLayer(0, 0, 1, 30001, {0}, Coding::Rle, 7));
    d.layers.push_back(patternLayer(0, 0, 2, 40, {0}, Coding::Rle, 9));  // small: version 1
    d.composite = patternPlane(2, 30001, 20);
    d.compositeCompression = 1;
    run(build(d).bytes, "wide.psb");

    const Bytes wide = workFile("layer0_image.psd");
    EXPECT_EQ(versionOf(wide), 2);
    EXPECT_EQ(imageDataOf(wide), d.layers[0].channels[0].plane);
    // The version-2 lead-in: empty resources, a 12-byte layer and mask
    // section of 8-byte layer info length and 4-byte mask info length.
    const Bytes leadIn(wide.begin() + 30, wide.begin() + 56);
    Bytes expected(26, 0);
    // The section length is 8 bytes big-endian after the 4 bytes of resources length, so its
    // lowest byte is at 4 + 7 = 11. The last 2 of the 26 bytes are compression 0.
    expected[11] = 12;
    EXPECT_EQ(leadIn, expected);
    EXPECT_EQ(versionOf(workFile("layer1_image.psd")), 1);
    const Bytes composite = workFile("wide.psb_repaired.psd");
    EXPECT_EQ(versionOf(composite), 2);
    EXPECT_EQ(imageDataOf(composite), d.composite);
}

TEST_F(LargeDocumentTest, JunkOverTheLayerInfoLengthLosesNothing) {
    Document d;
    d.version = 2;
    d.height = 6;
    d.width = 8;
    d.layers.push_back(patternLayer(0, 0, 4, 5, {-1, 0, 1, 2}, Coding::Rle, 10));
    d.layers.push_back(patternLayer(1, 2, 5, 8, {0, 1, 2}, Coding::Rle, 50));
    d.filterMask = true;
    d.composite = patternPlane(3 * 6, 8, 90);
    d.compositeCompression = 1;
    Built b = build(d);
    // Ten bytes cover the 8-byte layer info length and the 2-byte layer count after it. The count
    // then reads 0x3344, 13124 layers instead of 2, so neither number can be relied on to find the
    // records.
    const uint8_t junk[] = {0xde, 0xad, 0xbe, 0xef, 0x7f, 0x3a, 0x11, 0x22, 0x33, 0x44};
    std::copy(std::begin(junk), std::end(junk), b.bytes.begin() + long(b.layerInfoOffset));
    run(b.bytes, "junk.psb");
    // The second layer is the telling one: its pixels follow the first layer's channel data, so a
    // wrong start or a miscounted record would shift them.
    const Layer& l1 = d.layers[1];
    EXPECT_EQ(imageDataOf(workFile("layer1_image.psd")),
              concat({&l1.channels[0].plane, &l1.channels[1].plane, &l1.channels[2].plane}));
    EXPECT_EQ(imageDataOf(workFile("junk.psb_repaired.psd")), d.composite);
}
