// The rebuilt layered document, read back by its stored lengths: records in
// place with their attributes, extra data copied whole or rebuilt minimal,
// channels that decode to the layer's planes, and the composite salvaged or
// completed by a flattening.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "EngineFixture.h"
#include "engine/LayeredChannels.h"

namespace {

using belvix::testing::Bytes;
using belvix::testing::Channel;
using belvix::testing::Coding;
using belvix::testing::Document;
using belvix::testing::Layer;
using belvix::testing::patternLayer;

// Reads n bytes, most significant first, so {0x01, 0x2C} gives 300. The result is unsigned:
// callers reading signed fields such as the record count, channel ids or rectangle sides narrow it
// to int16_t or int32_t to get the sign back. A read beyond the end throws, which fails the test
// instead of handing made-up lengths to the parser.
uint64_t be(const Bytes& b, size_t at, int n) {
    if (at + size_t(n) > b.size()) throw std::out_of_range("read past the end of the rebuilt document");
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + size_t(i)];
    return v;
}

// Decodes PackBits from `from` up to `to`. A header byte n of 0 to 127 is followed by n + 1
// literal bytes, -1 to -127 repeats the next byte 1 - n times, and -128 stands for nothing and is
// skipped. For example FE 41 gives n = -2, hence 41 three times.
Bytes unpackBits(const Bytes& in, size_t from, size_t to) {
    Bytes out;
    for (size_t i = from; i < to;) {
        const int8_t n = int8_t(in.at(i++));
        if (n >= 0) {
            out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + size_t(n) + 1));
            i += size_t(n) + 1;
        } else if (n != -128) {
            out.insert(out.end(), size_t(1 - n), in.at(i++));
        }
    }
    return out;
}

// One layer record as stored. `channels` holds id and stored length in record order, and `data`
// runs parallel to it; readBack() fills `data` in a second pass, after the last record has been
// read.
struct ReadRecord {
    int32_t top, left, bottom, right;
    std::vector<std::pair<int16_t, uint64_t>> channels;
    std::string key;
    uint8_t opacity, clipping, flags;
    Bytes extra;
    std::vector<Bytes> data;  // each channel's stored bytes, compression first
};

// The parsed document. `version` also sets the field widths: row counts take 2 bytes in version 1
// and 4 in version 2, so plane() depends on readBack() having set it first.
struct ReadBack {
    int version = 1;
    int64_t channels = 0, height = 0, width = 0;
    int depth = 8;
    int16_t count = 0;
    std::vector<ReadRecord> records;
    Bytes composite;  // compression first

    // The plane a channel decodes to (rows of `rowBytes`).
    Bytes plane(const Bytes& data, int64_t rows) const {
        // Code 0 is raw and returns whatever follows the 2-byte code, without looking at `rows`; a
        // wrong size then shows in the caller's comparison. For code 1 the caller must pass the
        // channel's own row count, since the start of the coded data is computed from it.
        const uint64_t code = be(data, 0, 2);
        if (code == 0) return Bytes(data.begin() + 2, data.end());
        EXPECT_EQ(code, 1u);
        const int w = version == 2 ? 4 : 2;
        // The coded rows begin behind the table: with 4 rows in version 1 that is 2 + 4 * 2 = 10.
        size_t at = 2 + size_t(rows * w);
        Bytes out;
        for (int64_t r = 0; r < rows; ++r) {
            const size_t n = size_t(be(data, 2 + size_t(r * w), w));
            const Bytes row = unpackBits(data, at, at + n);
            out.insert(out.end(), row.begin(), row.end());
            at += n;
        }
        EXPECT_EQ(at, data.size()) << "the row table accounts for every byte";
        return out;
    }
};

// Walks the document by its stored lengths alone, without searching for signatures, so one wrong
// length in the written file puts all later reads out of place and some check below fails.
ReadBack readBack(const Bytes& b) {
    ReadBack d;
    EXPECT_EQ(std::memcmp(b.data(), "8BPS", 4), 0);
    d.version = int(be(b, 4, 2));
    d.channels = int64_t(be(b, 12, 2));
    d.height = int64_t(be(b, 14, 4));
    d.width = int64_t(be(b, 18, 4));
    d.depth = int(be(b, 22, 2));
    // The layer section, the layer info and the channel entries have 8-byte lengths in version 2
    // and 4-byte ones in version 1; colour mode data and image resources keep 4 bytes in both.
    const int w = d.version == 2 ? 8 : 4;
    // The fixed header is 26 bytes long; the first variable section starts right behind it.
    size_t p = 26;
    p += 4 + be(b, p, 4);  // colour mode data
    p += 4 + be(b, p, 4);  // image resources
    // The end is taken from the outer length before stepping inside, so that it can be checked
    // against the inner length further down.
    const size_t sectionEnd = p + size_t(w) + be(b, p, w);
    p += size_t(w);
    const size_t infoEnd = p + size_t(w) + be(b, p, w);
    p += size_t(w);
    // The count is signed in the format, and a negative one still announces as many records as its
    // absolute value; hence the abs() in the loop.
    d.count = int16_t(be(b, p, 2));
    p += 2;
    for (int i = 0; i < std::abs(d.count); ++i) {
        ReadRecord r;
        r.top = int32_t(be(b, p, 4)), r.left = int32_t(be(b, p + 4, 4));
        r.bottom = int32_t(be(b, p + 8, 4)), r.right = int32_t(be(b, p + 12, 4));
        const int n = int(be(b, p + 16, 2));
        p += 18;
        // A channel entry is a 2-byte id and a length of w bytes, 6 or 10 bytes in all. After the
        // loop p stands on the blend signature.
        for (int j = 0; j < n; ++j, p += size_t(2 + w)) r.channels.push_back({int16_t(be(b, p, 2)), be(b, p + 2, w)});
        EXPECT_EQ(std::string(b.begin() + long(p), b.begin() + long(p + 4)), "8BIM");
        r.key.assign(b.begin() + long(p + 4), b.begin() + long(p + 8));
        // Offsets from the signature: key at 4, opacity at 8, clipping at 9, flags at 10, one
        // filler byte, the extra data's length at 12 and the extra data from 16.
        r.opacity = b[p + 8], r.clipping = b[p + 9], r.flags = b[p + 10];
        const size_t extra = size_t(be(b, p + 12, 4));
        r.extra.assign(b.begin() + long(p + 16), b.begin() + long(p + 16 + extra));
        p += 16 + extra;
        d.records.push_back(r);
    }
    // The channel data of all layers follow the last record, in record order, so they need a pass
    // of their own.
    for (ReadRecord& r : d.records)
        for (const auto& [id, length] : r.channels) {
            // The stored length includes the 2-byte compression code; a channel without pixels
            // therefore still has a length of 2 when only its code is written.
            r.data.emplace_back(b.begin() + long(p), b.begin() + long(p + length));
            p += size_t(length);
        }
    EXPECT_LE(p, infoEnd);
    EXPECT_LT(infoEnd - p, 4u) << "only padding after the channel data";
    EXPECT_EQ(be(b, infoEnd, 4), 0u) << "no global mask";
    EXPECT_EQ(sectionEnd, infoEnd + 4);
    // The composite has no stored length: it is all that remains after the layer section, so any
    // stray trailing byte would show in the comparisons.
    d.composite.assign(b.begin() + long(sectionEnd), b.end());
    return d;
}

// "8BIM" key length data, padded to an even size.
Bytes block(const std::string& key, const Bytes& data) {
    Bytes b;
    belvix::testing::putText(b, "8BIM");
    belvix::testing::putText(b, key);
    belvix::testing::put32(b, int64_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    // The pad byte is not counted in the length field written above. The block's own header is 12
    // bytes, so padding is added exactly when the data have an odd size.
    if (b.size() % 2) b.push_back(0);
    return b;
}

Bytes unicodeName(const std::u16string& name) {
    Bytes b;
    belvix::testing::put32(b, int64_t(name.size()));
    for (char16_t c : name) belvix::testing::put16(b, c);
    return b;
}

// The data of an "lsct" block, reduced to its 4-byte kind. The tests give 3 to the divider at the
// bottom of a group and 1 to the group's own record above it.
Bytes sectionDivider(int kind) {
    Bytes b;
    belvix::testing::put32(b, kind);
    return b;
}

Document canvas(int32_t height, int32_t width) {
    Document d;
    d.height = height;
    d.width = width;
    d.composite = belvix::testing::patternPlane(3 * height, width, 90);
    // The source composite is stored coded, while the tests expect it back with code 0, so a match
    // shows that it was decoded and not copied through.
    d.compositeCompression = 1;
    return d;
}

struct LayeredDocument : EngineFixture {
    ReadBack runAndReadBack(const Document& doc, const std::string& expectedName = "doc.psd_layered.psd") {
        run(belvix::testing::build(doc).bytes);
        EXPECT_TRUE(workHas(expectedName)) << expectedName;
        const auto* done = recorder.completion();
        EXPECT_NE(done, nullptr);
        // EXPECT does not end the function, and a function returning a value cannot use ASSERT, so
        // the list is checked again here before its second entry is read.
        if (done != nullptr && done->files.size() >= 2) {
            EXPECT_EQ(done->files[1].kind, "layered");
            EXPECT_EQ(done->files[1].filePath, work + "/" + expectedName);
        }
        return readBack(workFile(expectedName));
    }
};

TEST_F(LayeredDocument, RecordsKeepTheirPlaceAttributesGroupsAndPixels) {
    Document d = canvas(6, 8);
    // Bottom first: a group's divider, a layer inside it, the group; an
    // empty layer; a layer with a mask whose rectangle differs from its own.
    Layer divider = patternLayer(0, 0, 0, 0, {-1, 0, 1, 2}, Coding::Raw, 0);
    divider.name = "</Layer group>";
    divider.extraBlocks = block("lsct", sectionDivider(3));
    Layer inside = patternLayer(1, 2, 4, 7, {-1, 0, 1, 2}, Coding::Rle, 10);
    inside.name = "Sky";
    inside.blendKey = "mul ";
    inside.opacity = 128;
    inside.extraBlocks = block("luni", unicodeName(u"Sky \u2601"));
    Layer group = patternLayer(0, 0, 0, 0, {-1, 0, 1, 2}, Coding::Raw, 0);
    group.name = "Clouds";
    group.blendKey = "pass";
    group.extraBlocks = block("lsct", sectionDivider(1));
    Layer empty = patternLayer(0, 0, 0, 0, {-1, 0, 1, 2}, Coding::Rle, 0);
    empty.name = "Nothing yet";
    Layer masked = patternLayer(0, 0, 4, 4, {-1, 0, 1, 2, -2}, Coding::Rle, 60);
    masked.name = "Masked";
    masked.hasMaskRect = true;
    masked.maskTop = 2, masked.maskLeft = 1, masked.maskBottom = 5, masked.maskRight = 7;
    Channel& mask = masked.channels.back();
    // The mask's plane follows its own rectangle, not the layer's 4 x 4: 5 - 2 = 3 rows of 7 - 1 =
    // 6 bytes.
    mask.rows = 3, mask.rowBytes = 6;
    mask.plane = belvix::testing::patternPlane(3, 6, 200);
    d.layers = {divider, inside, group, empty, masked};

    const ReadBack back = runAndReadBack(d);
    ASSERT_EQ(back.records.size(), d.layers.size());
    EXPECT_EQ(back.count, int16_t(d.layers.size()));
    for (size_t i = 0; i < d.layers.size(); ++i) {
        SCOPED_TRACE(d.layers[i].name);
        const Layer& want = d.layers[i];
        const ReadRecord& got = back.records[i];
        EXPECT_EQ(std::vector<int32_t>({got.top, got.left, got.bottom, got.right}),
                  std::vector<int32_t>({want.top, want.left, want.bottom, want.right}));
        EXPECT_EQ(got.key, want.blendKey);
        EXPECT_EQ(got.opacity, want.opacity);
        ASSERT_EQ(got.channels.size(), want.channels.size());
        for (size_t c = 0; c < want.channels.size(); ++c) {
            EXPECT_EQ(got.channels[c].first, want.channels[c].id);
            // The row count comes from the channel and not from the layer's height; for the mask
            // channel it is 3 where the layer has 4, and with 4 the row table would be read into
            // the coded data.
            EXPECT_EQ(back.plane(got.data[c], want.channels[c].rows), want.channels[c].plane) << "channel " << c;
        }
        // Whole extra data come through as stored: name, luni, lsct.
        const Bytes built = belvix::testing::build(d).bytes;
        // The expected extra data are cut from the source bytes by the same offsets readBack()
        // uses, which compares mask data, blending ranges, name and blocks byte for byte.
        const size_t s = belvix::testing::build(d).recordSignatures[i];
        const size_t length = size_t(be(built, s + 12, 4));
        EXPECT_EQ(got.extra, Bytes(built.begin() + long(s + 16), built.begin() + long(s + 16 + length)));
    }
    Bytes raw = {0, 0};
    raw.insert(raw.end(), d.composite.begin(), d.composite.end());
    EXPECT_EQ(back.composite, raw) << "the salvaged composite, uncompressed";

    // Layer and mask results name their layer: the Unicode name first.
    for (const auto& f : recorder.completion()->files) {
        // Results are numbered by record, so the empty records before it leave "Sky" at 1 and
        // "Masked" at 4. Layer 1 carries both names and must report the Unicode one, in UTF-8;
        // layer 4 has no luni block and falls back on its record name.
        if (f.fileName == "layer1_image") {
            EXPECT_EQ(f.kind, "layer");
            EXPECT_EQ(f.layerName, "Sky \xE2\x98\x81");
        }
        if (f.fileName == "mask4_image") {
            EXPECT_EQ(f.kind, "mask");
            EXPECT_EQ(f.layerName, "Masked");
        }
    }
}

TEST_F(LayeredDocument, DamagedExtraDataAreRebuiltMinimalAndADamagedChannelFromItsSalvagedPlane) {
    Document d = canvas(4, 6);
    Layer a = patternLayer(0, 0, 4, 6, {-1, 0, 1, 2}, Coding::Rle, 10);
    a.name = "Broken chain";
    a.extraBlocks = block("luni", unicodeName(u"Broken chain"));
    Layer b = patternLayer(1, 1, 3, 5, {0, 1, 2}, Coding::Rle, 30);
    b.name = "Bad rows";
    d.layers = {a, b};
    belvix::testing::Built built = belvix::testing::build(d);
    // The key block's signature is lost: the chain no longer parses.
    const size_t s = built.recordSignatures[0];
    // The extra data start 16 bytes after the signature. Two empty 4-byte lengths come first, then
    // the name: 1 length byte and 12 characters, padded from 13 to 16. The assertion below
    // confirms the sum, as otherwise the damage would land on some other field.
    const size_t chain = s + 16 + 4 + 4 + 16;  // mask data, blending ranges, name "Broken chain" (13 -> 16)
    ASSERT_EQ(std::string(built.bytes.begin() + long(chain), built.bytes.begin() + long(chain + 4)), "8BIM");
    built.bytes[chain] = 'X';
    // Layer b's first channel: its row table claims one byte too many for row 0.
    const size_t channel = built.channelDataStarts[1];
    ASSERT_EQ(be(built.bytes, channel, 2), 1u);
    // The channel starts with its 2-byte code, so bytes 2 and 3 are row 0's count and byte 3 is
    // its low half. The counts now add up to one more than the stored data.
    built.bytes[channel + 3] = uint8_t(built.bytes[channel + 3] + 1);

    run(built.bytes);
    const ReadBack back = readBack(workFile("doc.psd_layered.psd"));
    ASSERT_EQ(back.records.size(), 2u);
    // Mask data (none: 4 bytes), blending ranges (4), the padded name: 24.
    Bytes minimal = {0, 0, 0, 0, 0, 0, 0, 0, 12};
    // The fields before this are two zero lengths and the name's length byte, 9 bytes in all. With
    // 12 characters that makes 21, padded to 24; the luni block is gone along with the broken
    // chain.
    belvix::testing::putText(minimal, "Broken chain");
    minimal.resize(24, 0);
    EXPECT_EQ(back.records[0].extra, minimal);
    for (size_t c = 0; c < a.channels.size(); ++c)
        EXPECT_EQ(back.plane(back.records[0].data[c], 4), a.channels[c].plane) << "pixels are not the extra data's";
    // The damaged channel is coded afresh from what the run salvaged, so
    // its length and its data agree; the other channels are exact.
    EXPECT_EQ(back.plane(back.records[1].data[0], 2).size(), b.channels[0].plane.size());
    // For channel 0 just the size is compared, 2 rows of 4 bytes, because its pixels may differ
    // after the damage. The channels behind it must match exactly: the wrong count may not shift
    // where they start.
    for (size_t c = 1; c < b.channels.size(); ++c)
        EXPECT_EQ(back.plane(back.records[1].data[c], 2), b.channels[c].plane);
}

TEST_F(LayeredDocument, ACutCompositeIsCompletedByAFlatteningOfTheLayers) {
    Document d = canvas(4, 4);
    // Stored raw, a position in the file maps straight to a pixel, so the cut below can fall
    // exactly between two rows.
    d.compositeCompression = 0;
    // One opaque layer over the whole canvas: the flattening is that layer.
    Layer cover = patternLayer(0, 0, 4, 4, {0, 1, 2}, Coding::Rle, 50);
    d.layers = {cover};
    belvix::testing::Built built = belvix::testing::build(d);
    // Keep the first channel's first two rows of the raw composite.
    built.bytes.resize(built.imageDataOffset + 2 + 2 * 4);
    run(built.bytes);
    const ReadBack back = readBack(workFile("doc.psd_layered.psd"));
    // Rows 0 and 1 of channel 0 (2 * 4 = 8 bytes) survive in the file; rows 2 and 3 come from the
    // layer at the same offset, 8, and channels 1 and 2 wholly from the layer. The composite and
    // the layer have different patterns, so a wrong join shows.
    Bytes expected(d.composite.begin(), d.composite.begin() + 8);
    expected.insert(expected.end(), cover.channels[0].plane.begin() + 8, cover.channels[0].plane.end());
    for (int c = 1; c < 3; ++c)
        expected.insert(expected.end(), cover.channels[size_t(c)].plane.begin(), cover.channels[size_t(c)].plane.end());
    // PackBits rows: 3 channels x 4 rows, each row table entry 2 bytes.
    ASSERT_EQ(be(back.composite, 0, 2), 1u);
    Bytes rows;
    // One table covers the rows of all three channels, ahead of any coded row: 2 + 12 * 2 = 26 is
    // where the first one starts.
    size_t at = 2 + 3 * 4 * 2;
    for (int r = 0; r < 12; ++r) {
        const size_t n = size_t(be(back.composite, 2 + size_t(r) * 2, 2));
        const Bytes row = unpackBits(back.composite, at, at + n);
        rows.insert(rows.end(), row.begin(), row.end());
        at += n;
    }
    EXPECT_EQ(rows, expected);
}

TEST_F(LayeredDocument, VersionTwoWhenTheSourceIsOneOrASideIsTooLongForVersionOne) {
    struct Case {
        const char* what;
        int version;
        int32_t height, width;
    };
    // The second case starts from a version 1 source; its width of 30001, one above that version's
    // limit, is what forces the wider format.
    for (const Case& c : {Case{"a large-document source", 2, 4, 6}, Case{"a side over 30000", 1, 1, 30001}}) {
        SCOPED_TRACE(c.what);
        // Both cases write the same file names into the same folder. Without clearing the folder
        // and the recorded posts, the second case could pass on the first one's results.
        std::filesystem::remove_all(dir.path() + "/work");
        recorder.posts.clear();
        Document d = canvas(c.height, c.width);
        d.version = c.version;
        // At most 40 columns keep the layer small; in the second case it covers a strip of the
        // 30001-pixel canvas, while its rows still match the canvas height passed to plane()
        // below.
        Layer l = patternLayer(0, 0, c.height, std::min(c.width, 40), {-1, 0, 1, 2}, Coding::Rle, 20);
        l.name = "Wide";
        d.layers = {l};
        const ReadBack back = runAndReadBack(d, "doc.psd_layered.psb");
        EXPECT_EQ(back.version, 2);
        EXPECT_EQ(back.width, c.width);
        ASSERT_EQ(back.records.size(), 1u);
        for (size_t k = 0; k < l.channels.size(); ++k)
            EXPECT_EQ(back.plane(back.records[0].data[k], c.height), l.channels[k].plane);
        Bytes raw = {0, 0};
        raw.insert(raw.end(), d.composite.begin(), d.composite.end());
        EXPECT_EQ(back.composite, raw) << "the salvaged composite, whatever the version of its own document";
    }
}

}  // namespace

// The layer stage checks each PackBits plane against its row table as it
// decodes it, so that the layered document need not decode it again: what
// it finds as counted must be whole by the layered document's own check,
// and the planes of an undamaged document are all found so. Damage: bytes overwritten (with no-ops too),
// and a row boundary moved by one with the total kept.
TEST_F(LayeredDocument, RowsFoundAsCountedAreWholeAndUndamagedOnesAreFoundSo) {
    for (int version : {1, 2}) {
        Document d = canvas(20, 24);
        d.version = version;
        d.layers = {patternLayer(0, 0, 20, 24, {-1, 0, 1, 2}, Coding::Rle, 5),
                    patternLayer(2, 3, 17, 21, {0, 1, 2}, Coding::Rle, 9)};
        const belvix::testing::Built clean = build(d);
        const size_t first = clean.layerInfoOffset;  // the channel data lie between it and the composite
        const size_t last = clean.imageDataOffset;
        const int countWidth = version == 1 ? 2 : 4;
        const belvix::FormatWidths source{version == 1 ? belvix::psd::Version::Psd : belvix::psd::Version::Psb};

        // The remainder by 4 chooses the treatment, ten variants of each: 0 leaves the file alone,
        // 1 overwrites three bytes with random ones, 2 overwrites six with the no-op 0x80, and 3
        // runs the undamaged file first and then moves a row boundary in copies of it.
        for (int variant = 0; variant < 40; ++variant) {
            Bytes bytes = clean.bytes;
            // The seed depends on variant and version alone, and mt19937 gives the same sequence
            // everywhere, so a failure can be repeated from the numbers in its message.
            std::mt19937 random(uint32_t(variant * 7 + version));
            if (variant % 4 == 1) {
                for (int k = 0; k < 3; ++k) bytes[first + random() % (last - first)] = uint8_t(random());
            } else if (variant % 4 == 2) {
                for (int k = 0; k < 6; ++k) bytes[first + random() % (last - first)] = 0x80;
            }
            run(bytes, "v.psd");
            int found = 0, coded = 0;
            for (const belvix::SalvagedLayer& layer : repair.salvagedLayers) {
                for (const belvix::SalvagedChannel& c : layer.channels) {
                    // Damage can hit the records too, and a changed length may put a channel
                    // outside the file. This test comes first in the condition below so that the
                    // compression byte is not read out of bounds.
                    const bool inFile = c.stored.offset >= 0 && c.stored.end() <= int64_t(bytes.size());
                    // Counts the channels stored as PackBits: more data than the bare code, and 1
                    // in the code's low byte.
                    coded += inFile && c.stored.length > 2 && bytes[size_t(c.stored.offset) + 1] == 1;
                    // Zero rows means the layer stage did not vouch for the plane, which is
                    // allowed for a damaged one; the claim under test concerns the others.
                    if (c.rowsAsCounted == 0) continue;
                    ++found;
                    const belvix::PlaneShape shape{c.rowsAsCounted, c.rowBytesAsCounted, 8};
                    EXPECT_TRUE(belvix::storedChannelIsWhole(repair.fileHandle, repair.fileSize, c.stored, shape, source))
                        << "version " << version << ", variant " << variant << ", channel " << c.id;
                    // This is the table's second entry, row 1, as the code and row 0's count are
                    // skipped. In version 1 the low bytes changed below are at offsets 5 and 7 of
                    // the channel, the counts of rows 1 and 2, hence the need for more than two
                    // rows.
                    const size_t table = size_t(c.stored.offset) + 2 + size_t(countWidth);
                    ASSERT_TRUE(inFile);
                    if (variant % 4 == 3 && shape.rows > 2 && bytes[table + size_t(countWidth) - 1] < 0xFF &&
                        bytes[table + 2 * size_t(countWidth) - 1] > 0) {
                        // Moved by one: no longer whole, and no longer found as counted.
                        Bytes moved = bytes;
                        // One count goes up and the next goes down, so the sum still equals the
                        // stored length and a check of the total alone would accept it. The
                        // condition above rules out a carry or borrow into the higher bytes.
                        moved[table + size_t(countWidth) - 1]++;
                        moved[table + 2 * size_t(countWidth) - 1]--;
                        // A separate Repair with its own output folder: the loops around this are
                        // still walking the first one's salvagedLayers, which another run on it
                        // would disturb.
                        belvix::Repair again(center);
                        again.repairFileAtPath_andSaveAtPath(dir.file("m.psd", moved), dir.path() + "/moved");
                        // Moving the boundary leaves lengths and positions as they were, so the
                        // same channel is recognised in the second run by its stored offset.
                        for (const belvix::SalvagedLayer& l : again.salvagedLayers)
                            for (const belvix::SalvagedChannel& m : l.channels)
                                if (m.stored.offset == c.stored.offset) EXPECT_EQ(m.rowsAsCounted, 0) << c.id;
                    }
                }
            }
            // Just the untouched variants must have all coded channels found; after damage fewer
            // may be, and that is no failure.
            if (variant % 4 == 0) EXPECT_EQ(found, coded) << "version " << version;
            recorder.posts.clear();
        }
    }
}
