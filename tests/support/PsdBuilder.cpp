/*
 * Builds a document front to back in one byte buffer. Parts that carry a length are first gathered
 * in buffers of their own, so that the length is known before it is written. Channels are coded by
 * channelData, which relies on packBits, deflate and predict, and build joins the results to the
 * layer records. Offsets noted inside a part are relative until that part's place in the document
 * is fixed, and are turned into absolute ones then. The pattern functions supply the input, and
 * colourPlanes and imageDataOf give the two sides a test can compare.
 */
#include "support/PsdBuilder.h"

#include <stdexcept>
#include <zlib.h>

namespace belvix::testing {

// Big-endian, keeping only the low 16 bits: a channel id of -1 becomes FF FF.
void put16(Bytes& b, int64_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes& b, int64_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void put64(Bytes& b, int64_t v) {
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// Overwrites bytes in place and never grows the buffer, so at + 4 must not exceed its size.
void set32(Bytes& b, size_t at, int64_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * (3 - i)));
}

// Greedy coding: AA AA AA 01 02 becomes FE AA (repeat 3 times) and 01 01 02 (2 literal bytes). An
// empty row gives no bytes.
Bytes packBits(const Bytes& row) {
    Bytes out;
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            // The header is 1 - run as a signed byte: FF for 2 up to 81 for 128. The limit of 128
            // keeps it from becoming 80, which PackBits treats as a no-op.
            out.push_back(uint8_t(int8_t(1 - int(run))));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // The literal grows until an equal pair begins or 128 bytes are reached, leaving the pair
        // to the next round as a repeat run.
        size_t lit = 1;
        while (i + lit < row.size() && lit < 128 && !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1])) ++lit;
        out.push_back(uint8_t(lit - 1));
        out.insert(out.end(), row.begin() + long(i), row.begin() + long(i + lit));
        i += lit;
    }
    return out;
}

static Bytes deflate(const Bytes& raw) {
    // compressBound gives the worst case; compress2 then replaces size with the length actually
    // used, and the buffer is cut to that.
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), raw.size(), 6);
    out.resize(size);
    return out;
}

// Replaces each sample by its difference from the left neighbour, row by row; the first in a row
// stays. With 8 bits, 10 12 15 becomes 10 2 3.
static Bytes predict(const Bytes& plane, int64_t rowBytes, int depth) {
    Bytes out = plane;
    // The rowBytes test comes first because a row length of 0 would never advance past the end of
    // the plane.
    for (int64_t r = 0; rowBytes > 0 && r * rowBytes < int64_t(plane.size()); ++r) {
        uint8_t* row = out.data() + r * rowBytes;
        if (depth == 16) {
            // Runs from right to left so that the neighbour being subtracted still has its
            // original value. Differences wrap: 0100 followed by 00FF stores FFFF.
            for (int64_t i = rowBytes - 2; i >= 2; i -= 2) {
                uint16_t v = uint16_t(row[i] << 8 | row[i + 1]), p = uint16_t(row[i - 2] << 8 | row[i - 1]);
                uint16_t d = uint16_t(v - p);
                row[i] = uint8_t(d >> 8);
                row[i + 1] = uint8_t(d);
            }
        } else {
            if (depth == 32) {  // split into byte planes first
                // Two samples A0 A1 A2 A3, B0 B1 B2 B3 turn into A0 B0 A1 B1 A2 B2 A3 B3. The
                // differences below then run over the whole row, across the borders between the
                // byte planes.
                Bytes planes(static_cast<size_t>(rowBytes), 0);
                int64_t cols = rowBytes / 4;
                for (int64_t c = 0; c < cols; ++c)
                    for (int k = 0; k < 4; ++k) planes[size_t(k * cols + c)] = row[4 * c + k];
                std::copy(planes.begin(), planes.end(), row);
            }
            for (int64_t i = rowBytes - 1; i >= 1; --i) row[i] = uint8_t(row[i] - row[i - 1]);
        }
    }
    return out;
}

// Gives a two-byte compression code followed by the coded samples. The caller writes the size of
// the result as the channel length, so the code and the padding count towards it.
static Bytes channelData(const Channel& c, int depth, int version) {
    Bytes d;
    switch (c.coding) {
        case Coding::Raw:
            put16(d, 0);
            d.insert(d.end(), c.plane.begin(), c.plane.end());
            break;
        case Coding::Rle: {
            put16(d, 1);
            std::vector<Bytes> rows;
            for (int64_t r = 0; r < c.rows; ++r)
                rows.push_back(packBits(Bytes(c.plane.begin() + r * c.rowBytes, c.plane.begin() + (r + 1) * c.rowBytes)));
            // The table of all row lengths stands before the first row, so every row has to be
            // packed before anything is written.
            for (auto& row : rows) (version == 2 ? put32 : put16)(d, int64_t(row.size()));
            for (auto& row : rows) d.insert(d.end(), row.begin(), row.end());
            break;
        }
        case Coding::Zip:
        case Coding::ZipPredicted: {
            put16(d, c.coding == Coding::Zip ? 2 : 3);
            Bytes z = deflate(c.coding == Coding::Zip ? c.plane : predict(c.plane, c.rowBytes, depth));
            d.insert(d.end(), z.begin(), z.end());
            break;
        }
    }
    for (int i = 0; i < c.padBytes; ++i) d.push_back(0xEE);
    return d;
}

Built build(const Document& doc) {
    if (doc.emptyLayerSection && !doc.layers.empty()) throw std::invalid_argument("layers in an empty layer section");
    Built out;
    Bytes& b = out.bytes;
    const bool v2 = doc.version == 2;
    auto putLength = v2 ? put64 : put32;  // section, layer info and channel lengths
    putText(b, "8BPS");
    put16(b, doc.version);
    for (int i = 0; i < 6; ++i) b.push_back(0);
    put16(b, doc.channels);
    put32(b, doc.height);
    put32(b, doc.width);
    put16(b, doc.depth);
    put16(b, doc.colourMode);
    // This length lands at byte 26 (4 + 2 + 6 + 2 + 4 + 4 + 2 + 2), the place where imageDataOf
    // reads it.
    put32(b, int64_t(doc.colourModeData.size()));
    b.insert(b.end(), doc.colourModeData.begin(), doc.colourModeData.end());

    Bytes res = doc.extraResourceBefore;
    if (!doc.thumbnailJpeg.empty()) {
        putText(res, "8BIM");
        put16(res, 0x040C);
        Bytes name;
        name.push_back(uint8_t(doc.thumbnailName.size()));
        putText(name, doc.thumbnailName);
        // The length byte counts towards the padding: an empty name takes two zero bytes, a
        // three-letter name takes four bytes and no padding.
        if (name.size() % 2) name.push_back(0);
        res.insert(res.end(), name.begin(), name.end());
        Bytes header = doc.thumbnailHeader;
        if (header.empty())
            for (int i = 0; i < 28; ++i) header.push_back(uint8_t(i));
        put32(res, int64_t(header.size() + doc.thumbnailJpeg.size()));
        res.insert(res.end(), header.begin(), header.end());
        res.insert(res.end(), doc.thumbnailJpeg.begin(), doc.thumbnailJpeg.end());
        // The pad byte is not part of the length written above. Testing the whole buffer matches
        // the parity of this resource only while extraResourceBefore has an even size.
        if (res.size() % 2) res.push_back(0);
    }
    put32(b, int64_t(res.size()));
    b.insert(b.end(), res.begin(), res.end());

    out.layerSectionOffset = b.size();
    Bytes section;
    Bytes info;
    // Positions within info, because the section's place in the document is not settled yet.
    std::vector<size_t> sigInInfo;
    std::vector<Bytes> data;
    if (!doc.layers.empty()) {
        put16(info, int64_t(doc.layers.size()));
        for (const Layer& l : doc.layers) {
            put32(info, l.top);
            put32(info, l.left);
            put32(info, l.bottom);
            put32(info, l.right);
            put16(info, int64_t(l.channels.size()));
            // Channel data is held back per layer: all records come first, yet each record needs
            // the coded length of its channels.
            Bytes layerData;
            for (const Channel& c : l.channels) {
                Bytes cd = channelData(c, doc.depth, doc.version);
                put16(info, c.id);
                putLength(info, int64_t(cd.size()));
                layerData.insert(layerData.end(), cd.begin(), cd.end());
            }
            data.push_back(layerData);
            sigInInfo.push_back(info.size());
            putText(info, "8BIM");
            putText(info, l.blendKey);
            info.push_back(l.opacity);
            info.push_back(0);
            info.push_back(0);
            info.push_back(0);
            Bytes extra;
            if (l.hasMaskRect) {
                // The 20 counts the four coordinates (16 bytes) and the four zero bytes after
                // them, not this field itself.
                put32(extra, 20);
                put32(extra, l.maskTop);
                put32(extra, l.maskLeft);
                put32(extra, l.maskBottom);
                put32(extra, l.maskRight);
                extra.push_back(0);
                extra.push_back(0);
                extra.push_back(0);
                extra.push_back(0);
            } else {
                put32(extra, 0);
            }
            put32(extra, 0);  // blending ranges
            Bytes name;
            // The length byte is included in the padding to a multiple of four: "Layer" takes 1 +
            // 5 bytes and is filled up to 8.
            name.push_back(uint8_t(l.name.size()));
            putText(name, l.name);
            while (name.size() % 4) name.push_back(0);
            extra.insert(extra.end(), name.begin(), name.end());
            extra.insert(extra.end(), l.extraBlocks.begin(), l.extraBlocks.end());
            put32(info, int64_t(extra.size()));
            info.insert(info.end(), extra.begin(), extra.end());
        }
        for (auto& d : data) info.insert(info.end(), d.begin(), d.end());
        // Padded before the size is taken, so the layer info length includes the pad byte.
        if (info.size() % 2) info.push_back(0);
    }
    putLength(section, int64_t(info.size()));
    const size_t infoStart = v2 ? 8 : 4;
    section.insert(section.end(), info.begin(), info.end());
    put32(section, 0);  // global layer mask info
    if (doc.filterMask) {
        putText(section, "8BIMFMsk");
        putLength(section, 4);
        put32(section, 0x00010203);
    }
    // This also drops the filter mask block, so emptyLayerSection overrides filterMask.
    if (doc.emptyLayerSection) section.clear();  // not even the layer info length
    putLength(b, int64_t(section.size()));
    // The section's own length is already written, so this is its first byte. For an empty section
    // it equals imageDataOffset.
    out.layerInfoOffset = b.size();
    // Section start, plus the layer info length field, plus the position within info.
    for (size_t s : sigInInfo) out.recordSignatures.push_back(b.size() + infoStart + s);
    b.insert(b.end(), section.begin(), section.end());

    out.imageDataOffset = b.size();
    put16(b, doc.compositeCompression);
    // At depth 1 eight pixels share a byte, rounded up: a width of 10 needs 2 bytes. At depth 16 a
    // width of 4 needs 8.
    const int64_t rowBytes = doc.depth == 1 ? (doc.width + 7) / 8 : int64_t(doc.width) * (doc.depth / 8);
    if (doc.compositeCompression == 1) {
        // One table covers the rows of all channels: 3 channels of height 4 give 12 lengths, then
        // 12 rows. The composite must hold all those rows in full; in the other branch its bytes
        // are copied whatever their number.
        std::vector<Bytes> rows;
        for (int64_t r = 0; r < int64_t(doc.channels) * doc.height; ++r)
            rows.push_back(packBits(Bytes(doc.composite.begin() + r * rowBytes, doc.composite.begin() + (r + 1) * rowBytes)));
        for (auto& row : rows) (v2 ? put32 : put16)(b, int64_t(row.size()));
        for (auto& row : rows) b.insert(b.end(), row.begin(), row.end());
    } else {
        b.insert(b.end(), doc.composite.begin(), doc.composite.end());
    }

    // Channel data begin right after the last record, in layer order.
    if (!doc.layers.empty()) {
        // The last record's extra length follows its signature by 12 bytes: signature 4, blend key
        // 4, opacity 1 and three zeros. This holds only for a blend key of exactly four
        // characters.
        const size_t lastExtra = sigInInfo.back() + 12;
        const size_t extraLength = size_t(info[lastExtra] << 24 | info[lastExtra + 1] << 16 | info[lastExtra + 2] << 8 | info[lastExtra + 3]);
        // Skips the length field and the extra data to reach the end of the records. Each later
        // start is the previous one plus that layer's coded size.
        size_t d = out.layerInfoOffset + infoStart + lastExtra + 4 + extraLength;
        for (auto& layerData : data) {
            out.channelDataStarts.push_back(d);
            d += layerData.size();
        }
    }
    return out;
}

// The length field gives the unpadded size: three data bytes and no name make 4 + 2 + 2 + 4 + 3 +
// 1 = 16 bytes, with 3 in the field.
Bytes resourceBlock(uint16_t id, const std::string& name, const Bytes& data) {
    Bytes b;
    putText(b, "8BIM");
    put16(b, id);
    b.push_back(uint8_t(name.size()));
    putText(b, name);
    if ((1 + name.size()) % 2) b.push_back(0);
    put32(b, int64_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2) b.push_back(0);
    return b;
}

Bytes thumbnailHeaderOf(size_t jpegSize) {
    Bytes h;
    put32(h, 1);   // JPEG RGB
    put32(h, 8);   // width
    put32(h, 8);   // height
    put32(h, 24);  // padded row bytes
    // Total size of the uncompressed image: row bytes times height, 192.
    put32(h, 24 * 8);
    put32(h, int64_t(jpegSize));
    put16(h, 24);  // bits per pixel
    put16(h, 1);   // planes
    return h;
}

// The left half of a row is constant and the right half rises, so packBits meets both kinds of
// run. With seed 10 and 4 bytes a row, row 0 is 10 10 12 13 and row 1 is 10 10 19 20. Values wrap
// at 256.
Bytes patternPlane(int64_t rows, int64_t rowBytes, uint8_t seed) {
    Bytes p(size_t(rows * rowBytes));
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < rowBytes; ++c)
            p[size_t(r * rowBytes + c)] = uint8_t(c < rowBytes / 2 ? seed : seed + r * 7 + c);  // runs and literals
    return p;
}

// One byte per pixel, so the planes suit depth 8. Every channel takes the layer's own size, a mask
// channel included, and bottom and right must not lie before top and left.
Layer patternLayer(int32_t top, int32_t left, int32_t bottom, int32_t right, std::vector<int16_t> ids, Coding coding,
                   uint8_t seed) {
    Layer l;
    l.top = top;
    l.left = left;
    l.bottom = bottom;
    l.right = right;
    for (int16_t id : ids) {
        Channel c;
        c.id = id;
        c.coding = coding;
        c.rows = bottom - top;
        c.rowBytes = right - left;
        // The id shifts the seed so that channels differ: -1 adds 80, 0 adds 120, 1 adds 160 and 2
        // adds 200, modulo 256.
        c.plane = patternPlane(c.rows, c.rowBytes, uint8_t(seed + 40 * (id + 3)));
        l.channels.push_back(c);
    }
    return l;
}

// Takes the raw planes, whatever coding the channels use in the document, and leaves out negative
// ids such as transparency and masks.
Bytes colourPlanes(const Layer& l) {
    Bytes out;
    for (const Channel& c : l.channels)
        if (c.id >= 0) out.insert(out.end(), c.plane.begin(), c.plane.end());
    return out;
}

Bytes imageDataOf(const Bytes& document) {
    if (document.size() < 30) return {};
    uint32_t L = uint32_t(document[26] << 24 | document[27] << 16 | document[28] << 8 | document[29]);
    // 48 is what build writes before the samples when there are no resources or layers: header 26,
    // three length fields of 4, an 8-byte section and the 2-byte compression code. In version 2
    // the section length and the layer info length each grow by 4, giving 56.
    const size_t leadIn = (document[5] == 2 ? 56 : 48) + size_t(L);
    // A document cut short and one that ends right after the lead-in both give an empty result.
    if (document.size() < leadIn) return {};
    return Bytes(document.begin() + long(leadIn), document.end());
}

}  // namespace belvix::testing
