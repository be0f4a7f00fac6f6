// belvix-make-large-psd: writes a large, intact, layered Photoshop document
// (version 1, 8-bit RGB) for the speed comparisons in bench/compare.sh.
//
//   belvix-make-large-psd [--size-mib N] OUTPUT.psd
//
// N (default 256, from 1 to 3072) is the file size aimed at, in MiB; the
// canvas is scaled to reach it, the result lands within a few per cent. The
// same N always gives the same bytes.
//
// The document holds what a saved Photoshop document holds:
//   - the header and an empty colour mode section;
//   - image resources: resolution info (0x03ED) and a JPEG thumbnail (0x040C:
//     the 28-byte thumbnail header, then the JFIF bytes);
//   - a layer and mask section with twelve layers, every channel PackBits
//     coded: transparency (-1) and the colour channels 0, 1, 2, and on the
//     fourth layer a layer mask too (-2, its rectangle in the 20-byte layer
//     mask data). The records carry "8BIMnorm", blending ranges, a Pascal
//     name padded to 4 and a "luni" Unicode name. After the layer info come
//     the global layer mask info and a filter-mask block ("8BIMFMsk");
//   - a PackBits coded composite.
// The layers hold most of the bytes. Each row is part flat bands (long runs)
// and part grain (literals), so the coded channels keep about two thirds of
// their raw size.
//
// The document is written a row at a time: the row byte counts of a channel
// and the lengths in the layer records are reserved, then filled in once
// known, so memory does not grow with the size.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/psd_writer.h"
#include "bench/thumbnail_jpeg.h"

namespace {

using belvix::bench::be16;
using belvix::bench::be32;
using belvix::bench::Bytes;

constexpr int kLayers = 12;
constexpr int kMaskedLayer = 3;  // the layer that also has a layer mask

struct Rect {
    uint32_t top = 0, left = 0, bottom = 0, right = 0;
    uint32_t width() const { return right - left; }
    uint32_t height() const { return bottom - top; }
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "belvix-make-large-psd: %s\n", what.c_str());
    std::exit(1);
}

// A file written front to back, with the occasional return to fill in a
// field reserved earlier.
class Output {
public:
    explicit Output(const std::string& path) : path_(path) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) fail(path + ": " + std::strerror(errno));
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~Output() {
        if (file_) std::fclose(file_);
    }
    uint64_t position() const { return position_; }
    void write(const uint8_t* data, size_t n) {
        if (n && std::fwrite(data, 1, n, file_) != n) broken();
        position_ += n;
    }
    void write(const Bytes& b) { write(b.data(), b.size()); }
    // Writes `b` at `offset`, before the current position, and comes back.
    void fill(uint64_t offset, const Bytes& b) {
        if (fseeko(file_, off_t(offset), SEEK_SET) != 0) broken();
        if (!b.empty() && std::fwrite(b.data(), 1, b.size(), file_) != b.size()) broken();
        if (fseeko(file_, off_t(position_), SEEK_SET) != 0) broken();
    }
    void close() {
        if (std::fclose(file_) != 0) {
            file_ = nullptr;
            broken();
        }
        file_ = nullptr;
    }

private:
    [[noreturn]] void broken() {
        const int e = errno;
        if (file_) std::fclose(file_);
        file_ = nullptr;
        std::remove(path_.c_str());
        fail(path_ + ": " + std::strerror(e));
    }
    std::string path_;
    std::FILE* file_ = nullptr;
    uint64_t position_ = 0;
};

// One row of one channel. The first part of the row (20 to 50 % of it,
// changing every 48 rows) is flat bands 96 pixels wide; the rest is a ramp
// with grain in its low six bits, which PackBits can only copy.
void contentRow(uint32_t seed, uint32_t y, uint32_t width, uint8_t* row) {
    const uint32_t step = (y / 48 + seed) % 7;
    const uint32_t flatEnd = uint32_t(uint64_t(width) * (20 + 5 * step) / 100);
    for (uint32_t x = 0; x < flatEnd; ++x) row[x] = uint8_t(seed * 37 + (y / 24) * 11 + (x / 96) * 23);
    uint32_t state = (y + 1) * 2654435761u ^ (seed + 1) * 40503u;
    if (state == 0) state = 1;
    for (uint32_t x = flatEnd; x < width; ++x) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        row[x] = uint8_t(((x + y + seed) & 0xFF) ^ (state & 0x3F));
    }
}

// The seed of a layer's channel: -2 (mask) .. 2 map to 0 .. 4.
uint32_t channelSeed(int layer, int id) { return uint32_t(layer) * 8 + uint32_t(id + 2); }
uint32_t compositeSeed(int channel) { return 1000 + uint32_t(channel); }

struct Geometry {
    uint32_t width = 0, height = 0;
    Rect layers[kLayers];
    Rect mask;  // of layer kMaskedLayer
};

Geometry layout(uint32_t width, uint32_t height) {
    Geometry g;
    g.width = width;
    g.height = height;
    for (int l = 0; l < kLayers; ++l) {
        const uint32_t w = uint32_t(uint64_t(width) * (8 - l % 3) / 8);
        const uint32_t h = uint32_t(uint64_t(height) * (10 - l % 4) / 10);
        Rect& r = g.layers[l];
        r.left = uint32_t(uint64_t(width - w) * uint32_t((l * 5) % 12) / 11);
        r.top = uint32_t(uint64_t(height - h) * uint32_t((l * 7) % 12) / 11);
        r.right = r.left + w;
        r.bottom = r.top + h;
    }
    const Rect& m = g.layers[kMaskedLayer];
    g.mask.left = m.left + m.width() / 8;
    g.mask.right = m.right - m.width() / 8;
    g.mask.top = m.top + m.height() / 8;
    g.mask.bottom = m.bottom - m.height() / 8;
    return g;
}

// Raw pixel count of every coded plane (layers, mask, composite).
uint64_t rawPixels(const Geometry& g) {
    uint64_t n = 3ull * g.width * g.height;
    for (const Rect& r : g.layers) n += 4ull * r.width() * r.height();
    return n + uint64_t(g.mask.width()) * g.mask.height();
}

// Coded bytes per raw byte, measured on a sample of rows at this width.
double codedRatio(uint32_t width) {
    std::vector<uint8_t> row(width);
    Bytes coded;
    uint64_t raw = 0, out = 0;
    for (uint32_t seed = 0; seed < 7; ++seed) {
        for (uint32_t y = 0; y < 336; y += 3) {
            contentRow(seed, y, width, row.data());
            coded.clear();
            belvix::bench::packBitsAppend(row.data(), width, coded);
            raw += width;
            out += coded.size() + 2;  // and its row byte count
        }
    }
    return double(out) / double(raw);
}

// The 4:3 canvas whose document comes closest to `target` bytes.
Geometry sizeFor(uint64_t target) {
    uint32_t width = 4000;
    Geometry g;
    for (int round = 0; round < 3; ++round) {
        const double ratio = codedRatio(width);
        g = layout(width, width * 3 / 4);
        const double perCanvasPixel = double(rawPixels(g)) / (double(g.width) * g.height) * ratio;
        const double area = double(target) / perCanvasPixel;
        width = uint32_t(std::lround(std::sqrt(area * 4.0 / 3.0)));
        width = width < 64 ? 64 : width > 30000 ? 30000 : width;
    }
    return layout(width, width * 3 / 4);
}

// One PackBits coded channel: compression 1, the row byte counts, the rows.
// Returns its length.
uint64_t writeChannel(Output& out, uint32_t seed, const Rect& r, std::vector<uint8_t>& row, Bytes& coded) {
    const uint64_t start = out.position();
    Bytes head;
    be16(head, 1);
    out.write(head);
    const uint64_t countsAt = out.position();
    Bytes counts(size_t(r.height()) * 2, 0);
    out.write(counts);
    counts.clear();
    row.resize(r.width());
    for (uint32_t y = 0; y < r.height(); ++y) {
        contentRow(seed, y + r.top, r.width(), row.data());
        coded.clear();
        belvix::bench::packBitsAppend(row.data(), row.size(), coded);
        be16(counts, uint32_t(coded.size()));
        out.write(coded);
    }
    out.fill(countsAt, counts);
    return out.position() - start;
}

void resourceBlock(Bytes& b, uint16_t id, const Bytes& data) {
    b.insert(b.end(), {'8', 'B', 'I', 'M'});
    be16(b, id);
    be16(b, 0);  // empty name, padded to even
    be32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2) b.push_back(0);
}

Bytes imageResources() {
    Bytes resolution;  // 72 dpi, inches, both ways
    be32(resolution, 72u << 16);
    be16(resolution, 1);
    be16(resolution, 1);
    be32(resolution, 72u << 16);
    be16(resolution, 1);
    be16(resolution, 1);

    using belvix::bench::kThumbnailHeight;
    using belvix::bench::kThumbnailJpeg;
    using belvix::bench::kThumbnailWidth;
    Bytes thumbnail;
    const uint32_t widthBytes = (kThumbnailWidth * 24 + 31) / 32 * 4;
    be32(thumbnail, 1);  // JFIF
    be32(thumbnail, kThumbnailWidth);
    be32(thumbnail, kThumbnailHeight);
    be32(thumbnail, widthBytes);
    be32(thumbnail, widthBytes * kThumbnailHeight);
    be32(thumbnail, uint32_t(sizeof kThumbnailJpeg));
    be16(thumbnail, 24);
    be16(thumbnail, 1);
    thumbnail.insert(thumbnail.end(), std::begin(kThumbnailJpeg), std::end(kThumbnailJpeg));

    Bytes blocks;
    resourceBlock(blocks, 0x03ED, resolution);
    resourceBlock(blocks, 0x040C, thumbnail);
    Bytes section;
    be32(section, uint32_t(blocks.size()));
    section.insert(section.end(), blocks.begin(), blocks.end());
    return section;
}

std::string layerName(int l) { return "Layer " + std::to_string(l + 1); }

// Every layer record; `lengths` holds each layer's channel lengths in record
// order (zeros while they are not known yet). The records' size does not
// depend on the lengths.
Bytes layerRecords(const Geometry& g, const std::vector<std::vector<uint64_t>>& lengths) {
    Bytes b;
    for (int l = 0; l < kLayers; ++l) {
        const Rect& r = g.layers[l];
        const bool masked = l == kMaskedLayer;
        be32(b, r.top);
        be32(b, r.left);
        be32(b, r.bottom);
        be32(b, r.right);
        const int ids[] = {-1, 0, 1, 2, -2};
        const int channels = masked ? 5 : 4;
        be16(b, uint32_t(channels));
        for (int c = 0; c < channels; ++c) {
            be16(b, uint16_t(int16_t(ids[c])));
            be32(b, uint32_t(lengths[size_t(l)][size_t(c)]));
        }
        b.insert(b.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm'});
        b.push_back(255);   // opacity
        b.push_back(0);     // clipping: base
        b.push_back(0x08);  // flags
        b.push_back(0);     // filler

        Bytes extra;
        if (masked) {
            be32(extra, 20);
            be32(extra, g.mask.top);
            be32(extra, g.mask.left);
            be32(extra, g.mask.bottom);
            be32(extra, g.mask.right);
            extra.push_back(0);  // default colour
            extra.push_back(0);  // flags
            be16(extra, 0);      // padding
        } else {
            be32(extra, 0);
        }
        // Blending ranges: composite grey, then each channel, source and
        // destination, all open.
        be32(extra, 40);
        for (int i = 0; i < 10; ++i) be32(extra, 0x0000FFFF);
        const std::string name = layerName(l);
        belvix::bench::pascalName(extra, name, 4);
        // The Unicode name.
        Bytes luni;
        be32(luni, uint32_t(name.size()));
        for (char ch : name) be16(luni, uint8_t(ch));
        while (luni.size() % 4) luni.push_back(0);
        extra.insert(extra.end(), {'8', 'B', 'I', 'M', 'l', 'u', 'n', 'i'});
        be32(extra, uint32_t(luni.size()));
        extra.insert(extra.end(), luni.begin(), luni.end());

        be32(b, uint32_t(extra.size()));
        b.insert(b.end(), extra.begin(), extra.end());
    }
    return b;
}

void writeDocument(const std::string& path, const Geometry& g) {
    Output out(path);
    std::vector<uint8_t> row;
    Bytes coded;

    Bytes head;
    belvix::bench::fileHeader(head, g.width, g.height);
    be32(head, 0);  // colour mode data
    out.write(head);
    out.write(imageResources());

    // Layer and mask section: its length and the layer info length are
    // reserved, then the count and the records with blank channel lengths.
    const uint64_t sectionAt = out.position();
    out.write(Bytes(8, 0));
    Bytes count;
    be16(count, kLayers);
    out.write(count);
    std::vector<std::vector<uint64_t>> lengths(kLayers);
    for (int l = 0; l < kLayers; ++l) lengths[size_t(l)].assign(l == kMaskedLayer ? 5 : 4, 0);
    const uint64_t recordsAt = out.position();
    out.write(layerRecords(g, lengths));

    for (int l = 0; l < kLayers; ++l) {
        const int ids[] = {-1, 0, 1, 2, -2};
        for (size_t c = 0; c < lengths[size_t(l)].size(); ++c) {
            const Rect& r = ids[c] == -2 ? g.mask : g.layers[l];
            lengths[size_t(l)][c] = writeChannel(out, channelSeed(l, ids[c]), r, row, coded);
        }
    }
    // The layer info is padded to a multiple of 4, the padding counted.
    while ((out.position() - sectionAt - 8) % 4) out.write(Bytes(1, 0));
    const uint64_t layerInfoLength = out.position() - sectionAt - 8;
    out.fill(recordsAt, layerRecords(g, lengths));

    Bytes tail;
    // Both mask blocks below start with an overlay colour (colour space
    // RGB, four components) and an opacity of 50.
    const auto overlayColourAndOpacity = [&tail] {
        for (const uint32_t field : {0u, 65535u, 0u, 0u, 0u, 50u}) be16(tail, field);
    };
    // Global layer mask info: overlay colour and opacity, kind (128: per
    // layer), padded to 16.
    be32(tail, 16);
    overlayColourAndOpacity();
    tail.push_back(128);
    tail.insert(tail.end(), 3, 0);
    // Filter mask: overlay colour and opacity.
    tail.insert(tail.end(), {'8', 'B', 'I', 'M', 'F', 'M', 's', 'k'});
    be32(tail, 12);
    overlayColourAndOpacity();
    out.write(tail);
    const uint64_t sectionLength = out.position() - sectionAt - 4;
    if (sectionLength > 0xFFFFFFFFull) fail("the layer and mask section outgrows its 32-bit length");
    Bytes lengthFields;
    be32(lengthFields, uint32_t(sectionLength));
    be32(lengthFields, uint32_t(layerInfoLength));
    out.fill(sectionAt, lengthFields);

    // The composite: compression 1, every row byte count of the three
    // channels, then the rows.
    Bytes compression;
    be16(compression, 1);
    out.write(compression);
    const uint64_t countsAt = out.position();
    Bytes counts(size_t(g.height) * 3 * 2, 0);
    out.write(counts);
    counts.clear();
    row.resize(g.width);
    for (int c = 0; c < 3; ++c) {
        for (uint32_t y = 0; y < g.height; ++y) {
            contentRow(compositeSeed(c), y, g.width, row.data());
            coded.clear();
            belvix::bench::packBitsAppend(row.data(), row.size(), coded);
            be16(counts, uint32_t(coded.size()));
            out.write(coded);
        }
    }
    out.fill(countsAt, counts);
    const uint64_t total = out.position();
    out.close();

    const uint64_t raw = rawPixels(g);
    std::printf("%s: %u x %u, %d layers, %llu bytes (%.1f MiB); channels %.1f MiB raw, coded to %.0f %%\n",
                path.c_str(), g.width, g.height, kLayers, static_cast<unsigned long long>(total),
                double(total) / 1048576.0, double(raw) / 1048576.0, 100.0 * double(total) / double(raw));
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: belvix-make-large-psd [--size-mib N] OUTPUT.psd   (N from 1 to 3072, default 256)\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t mib = 256;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size-mib" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (!end || *end || v < 1 || v > 3072) usage();
            mib = v;
        } else if (a == "-h" || a == "--help") {
            usage();
        } else if (!a.empty() && a[0] != '-' && output.empty()) {
            output = a;
        } else {
            usage();
        }
    }
    if (output.empty()) usage();
    writeDocument(output, sizeFor(mib << 20));
    return 0;
}
