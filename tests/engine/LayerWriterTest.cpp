#include <fstream>

#include "EngineFixture.h"

using namespace belvix::testing;

namespace {

// What a salvaged layer document must hold: colourPlanes(); a mask
// document: the negative planes, each as many times as the layer has colour
// channels, a coded one at least three times.
Bytes expectedMaskData(const Layer& l) {
    const int colours = std::max<int>(1, int(std::count_if(l.channels.begin(), l.channels.end(), [](auto& c) { return c.id >= 0; })));
    Bytes out;
    for (const Channel& c : l.channels)
        if (c.id < 0)
            for (int copy = 0; copy < (c.coding == Coding::Rle ? std::max(3, colours) : colours); ++copy)
                out.insert(out.end(), c.plane.begin(), c.plane.end());
    return out;
}
uint32_t be32At(const Bytes& b, size_t at) { return uint32_t(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]); }

Layer maskedLayer(Coding coding) {
    Layer l = patternLayer(2, 1, 6, 7, {-1, 0, 1, 2}, coding, 20);
    l.hasMaskRect = true;
    l.maskTop = 0, l.maskLeft = 0, l.maskBottom = 3, l.maskRight = 2;  // 3 x 2, unlike the layer
    Channel m;
    m.id = -2;
    m.coding = coding;
    m.rows = 3;
    m.rowBytes = 2;
    m.plane = patternPlane(3, 2, 200);
    l.channels.push_back(m);
    return l;
}

Document withLayers(std::vector<Layer> layers) {
    Document d;
    d.height = 8;
    d.width = 8;
    d.layers = std::move(layers);
    d.composite = patternPlane(3 * 8, 8, 3);
    return d;
}

}  // namespace

using LayerWriter = EngineFixture;

TEST_F(LayerWriter, ChannelOrdersAndMaskSizes) {
    struct Case {
        const char* what;
        Layer layer;
    } cases[] = {
        {"-1 0 1 2", patternLayer(0, 0, 4, 5, {-1, 0, 1, 2}, Coding::Rle, 10)},
        {"0 1 2", patternLayer(0, 0, 4, 5, {0, 1, 2}, Coding::Rle, 10)},
        {"0 1 2 -1", patternLayer(0, 0, 4, 5, {0, 1, 2, -1}, Coding::Rle, 10)},
        {"-1 0 1 2 -2 with its own mask size", maskedLayer(Coding::Rle)},
        {"negative top and left", patternLayer(-3, -2, 4, 5, {-1, 0, 1, 2}, Coding::Rle, 10)},
        {"transparency only", patternLayer(0, 0, 4, 5, {-1}, Coding::Rle, 10)},
    };
    const Layer second = patternLayer(1, 1, 3, 3, {0, 1, 2}, Coding::Rle, 99);
    for (const Case& c : cases) {
        run(build(withLayers({c.layer, second})).bytes);
        const Bytes layer = workFile("layer0_image.psd");
        ASSERT_FALSE(layer.empty()) << c.what;
        EXPECT_EQ(be32At(layer, 14), uint32_t(c.layer.bottom - c.layer.top)) << c.what;
        EXPECT_EQ(be32At(layer, 18), uint32_t(c.layer.right - c.layer.left)) << c.what;
        EXPECT_EQ(layer[13], c.layer.channels.size() - std::count_if(c.layer.channels.begin(), c.layer.channels.end(),
                                                                      [](auto& ch) { return ch.id < 0; }))
            << c.what;
        EXPECT_EQ(imageDataOf(layer), colourPlanes(c.layer)) << c.what;
        const bool hasMask = expectedMaskData(c.layer).size() > 0;
        EXPECT_EQ(workHas("mask0_image.psd"), hasMask) << c.what;
        if (hasMask) {
            EXPECT_EQ(imageDataOf(workFile("mask0_image.psd")), expectedMaskData(c.layer)) << c.what;
        }
        // The next layer is cut from its own bytes.
        EXPECT_EQ(imageDataOf(workFile("layer1_image.psd")), colourPlanes(second)) << c.what;
    }
}

TEST_F(LayerWriter, UncompressedAndZipDataGoUnderTheRawNameOnce) {
    for (Coding coding : {Coding::Raw, Coding::Zip}) {
        Layer l = maskedLayer(coding);
        run(build(withLayers({l})).bytes);
        EXPECT_FALSE(workHas("layer0_image.psd"));
        EXPECT_EQ(imageDataOf(workFile("layer0_image .psd")), colourPlanes(l));
        EXPECT_EQ(imageDataOf(workFile("mask0_image .psd")), expectedMaskData(l));
        // Listed once, under the raw name, mask first as its channel comes first.
        std::vector<std::string> names;
        for (auto& f : recorder.completion()->files) names.push_back(f.fileName);
        EXPECT_EQ(std::count(names.begin(), names.end(), "layer0_image "), 1);
        recorder.posts.clear();
    }
}

TEST_F(LayerWriter, MixedRawAndRleChannelsAreEachDecoded) {
    Layer l = patternLayer(0, 0, 5, 6, {-1, 0, 1, 2}, Coding::Rle, 30);
    l.channels[2].coding = Coding::Raw;
    l.channels[3].padBytes = 1;  // a pad byte after coded rows must not shift anything
    run(build(withLayers({l, patternLayer(0, 0, 2, 2, {0, 1, 2}, Coding::Rle, 77)})).bytes);
    EXPECT_EQ(imageDataOf(workFile("layer0_image .psd")), colourPlanes(l));
    EXPECT_EQ(imageDataOf(workFile("mask0_image.psd")), expectedMaskData(l));
    EXPECT_EQ(imageDataOf(workFile("layer1_image.psd")), colourPlanes(patternLayer(0, 0, 2, 2, {0, 1, 2}, Coding::Rle, 77)));
}

TEST_F(LayerWriter, ZipWithPredictionAtEveryDepth) {
    for (int depth : {8, 16, 32}) {
        Document d = withLayers({});
        d.depth = depth;
        d.composite = patternPlane(3 * 8, 8 * depth / 8, 3);
        Layer l = patternLayer(0, 0, 3, 4, {-1, 0, 1, 2}, Coding::ZipPredicted, 40);
        for (Channel& c : l.channels) {
            c.rowBytes = 4 * depth / 8;
            c.plane = patternPlane(3, c.rowBytes, uint8_t(c.id * 31 + 5));
        }
        d.layers = {l};
        run(build(d).bytes);
        EXPECT_EQ(imageDataOf(workFile("layer0_image .psd")), colourPlanes(l)) << depth;
        EXPECT_EQ(imageDataOf(workFile("mask0_image .psd")), expectedMaskData(l)) << depth;
    }
}

TEST_F(LayerWriter, ChannelsWithoutDataMoveOnByTheirLength) {
    // A group divider written with channels of stored length 0.
    Layer divider = patternLayer(0, 0, 0, 0, {-1, 0, 1, 2}, Coding::Raw, 0);
    Layer after = patternLayer(0, 0, 3, 3, {-1, 0, 1, 2}, Coding::Rle, 60);
    Built b = build(withLayers({divider, after}));
    // Rewrite the divider's channel lengths (each 2: compression only) as 0.
    const size_t first = b.recordSignatures[0] - 6 * 4;
    for (int j = 0; j < 4; ++j) set32(b.bytes, first + 6 * j + 2, 0);
    // and drop its 8 bytes of channel data
    b.bytes.erase(b.bytes.begin() + long(b.channelDataStarts[0]), b.bytes.begin() + long(b.channelDataStarts[0] + 8));
    set32(b.bytes, b.layerSectionOffset, be32At(b.bytes, b.layerSectionOffset) - 8);
    set32(b.bytes, b.layerInfoOffset, be32At(b.bytes, b.layerInfoOffset) - 8);
    run(b.bytes);
    EXPECT_EQ(imageDataOf(workFile("layer1_image.psd")), colourPlanes(after));
}

TEST_F(LayerWriter, LayersWithoutPixelsGetNoDocumentsButKeepTheirNumbers) {
    const Layer first = patternLayer(0, 0, 3, 4, {-1, 0, 1, 2}, Coding::Rle, 10);
    const Layer divider = patternLayer(0, 0, 0, 0, {-1, 0, 1, 2}, Coding::Rle, 0);     // 0 x 0
    const Layer noWidth = patternLayer(1, 5, 4, 5, {-1, 0, 1, 2}, Coding::Raw, 0);     // 3 rows, 0 wide
    const Layer noHeight = patternLayer(2, 0, 2, 6, {0, 1, 2}, Coding::Rle, 0);        // 6 wide, 0 rows
    const Layer last = patternLayer(1, 1, 4, 3, {-1, 0, 1, 2}, Coding::Raw, 90);
    run(build(withLayers({first, divider, noWidth, noHeight, last})).bytes);

    EXPECT_EQ(imageDataOf(workFile("layer0_image.psd")), colourPlanes(first));
    EXPECT_EQ(imageDataOf(workFile("mask0_image.psd")), expectedMaskData(first));
    EXPECT_EQ(imageDataOf(workFile("layer4_image .psd")), colourPlanes(last)) << "numbered by record";
    EXPECT_EQ(imageDataOf(workFile("mask4_image .psd")), expectedMaskData(last));
    for (std::string n : {"1", "2", "3"})
        for (std::string kind : {"layer", "mask"})
            for (std::string suffix : {"_image.psd", "_image .psd"})
                EXPECT_FALSE(workHas(kind + n + suffix)) << kind + n + suffix;
    std::vector<std::string> listed;
    for (const auto& f : recorder.completion()->files) listed.push_back(f.fileName);
    EXPECT_EQ(listed, (std::vector<std::string>{"doc.psd_repaired", "doc.psd_layered", "mask0_image", "layer0_image",
                                                "mask4_image ", "layer4_image "}));
}

// A file cut inside a layer's channel data: the channels before the cut come
// back exactly, the cut one as far as it goes, the lost one as zeros, so that
// the document holds every plane its header announces. Cut before the
// layer's data, nothing of the layer is written.
TEST_F(LayerWriter, ACutFileKeepsWhatItStillHoldsOfALayer) {
    const int rows = 40, columns = 30;
    const Layer big = patternLayer(0, 0, rows, columns, {-1, 0, 1, 2}, Coding::Rle, 7);
    const Built b = build(withLayers({big}));
    const size_t entries = b.recordSignatures[0] - 6 * 4;
    std::vector<size_t> starts{b.channelDataStarts[0]};  // of each channel, then the end
    for (int j = 0; j < 4; ++j) starts.push_back(starts.back() + be32At(b.bytes, entries + 6 * j + 2));
    const size_t plane = rows * columns;
    const Bytes whole = colourPlanes(big);

    run(Bytes(b.bytes.begin(), b.bytes.begin() + long((starts[2] + starts[3]) / 2)));  // inside channel 1
    EXPECT_EQ(imageDataOf(workFile("mask0_image.psd")), expectedMaskData(big));
    const Bytes layer = imageDataOf(workFile("layer0_image.psd"));
    ASSERT_EQ(layer.size(), 3 * plane);
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + long(plane + columns), layer.begin()))
        << "channel 0, and channel 1 as far as the cut";
    EXPECT_EQ(Bytes(layer.begin() + long(2 * plane), layer.end()), Bytes(plane, 0));

    run(Bytes(b.bytes.begin(), b.bytes.begin() + long(starts[0] + 1)));  // inside the first compression field
    for (const char* name : {"layer0_image.psd", "layer0_image .psd", "mask0_image.psd", "mask0_image .psd"})
        EXPECT_FALSE(workHas(name)) << name;

    // An uncompressed mask plane cut short is copied as far as it goes, once:
    // further copies after a short one would all be out of place.
    const Layer raw = patternLayer(0, 0, rows, columns, {-1, 0, 1, 2}, Coding::Raw, 9);
    const Built r = build(withLayers({raw}));
    const size_t kept = 2 + plane / 2;  // the compression field and half the plane
    run(Bytes(r.bytes.begin(), r.bytes.begin() + long(r.channelDataStarts[0] + kept)));
    EXPECT_EQ(imageDataOf(workFile("mask0_image .psd")), Bytes(raw.channels[0].plane.begin(), raw.channels[0].plane.begin() + long(plane / 2)));
}

TEST_F(LayerWriter, CopiesInBlocksAndATail) {
    Bytes source = patternPlane(1, 4000, 7);
    std::copy_n("8BPS", 4, source.begin());
    for (int64_t count : {int64_t{0}, int64_t{1024}, int64_t{1024 + 476}, int64_t{3900}, int64_t{-5}}) {
        open(source);
        std::ofstream(work + "/out");
        belvix::AppendHandle out(work + "/out");
        repair.layerImages(out, 200, count);
        const Bytes got = workFile("out");
        const size_t expected = size_t(std::clamp<int64_t>(count, 0, 4000 - 200));
        ASSERT_EQ(got.size(), expected) << count;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin() + 200));
    }
}

TEST_F(LayerWriter, FullDiskStopsTheCopyAtABlockBoundary) {
    // A disk with room for one block and a half: what the copy has written
    // is gone from the free space.
    Bytes source = patternPlane(1, 5000, 7);
    open(source);
    std::ofstream(work + "/out");
    const uint64_t capacity = 1024 + 512;
    repair.setFreeSpaceQuery([&](const std::string&) -> uint64_t { return capacity - workFile("out").size(); });
    belvix::AppendHandle out(work + "/out");
    repair.layerImages(out, 0, 3 * 1024 + 100);
    const Bytes got = workFile("out");
    ASSERT_EQ(got.size(), 1024u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin()));
    EXPECT_EQ(recorder.count(1), 1);
}
