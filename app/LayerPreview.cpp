/*
 * Finds a layer's record in a layered document held in memory, decodes the channels it needs and
 * draws them into a reduced image. findRecord walks the section lengths and the layer records to
 * learn where the channel data lie; decodePlane turns a channel into a plane of raw samples, and
 * sample8 picks from it the few samples the image shows. findRecord has to succeed first, because
 * decodePlane reads at the offsets it worked out and relies on its check that they lie within the
 * bytes. Unreadable input gives a null image.
 */
#include "app/LayerPreview.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>
#include <zlib.h>

#include "app/PsdPreview.h"
#include "engine/PackBits.h"
#include "engine/PsdFormat.h"

namespace belvix::app {

namespace {

constexpr int kChecker = 8;  // side of a checkerboard square
constexpr QRgb kCheckerLight = 0xFFFFFFFF, kCheckerDark = 0xFFCCCCCC;

struct Rect {
    qint64 top = 0, left = 0, bottom = 0, right = 0;
    qint64 width() const { return right - left; }
    qint64 height() const { return bottom - top; }
};

struct ChannelRef {
    int16_t id = 0;
    // The offset stays 0 until findRecord's second pass, since it depends on the lengths in the
    // records before this one.
    qint64 offset = 0, length = 0;  // compression field first
};

struct Record {
    Rect bounds, layerMask, realMask;
    std::vector<ChannelRef> channels;
    // The rectangle a channel's samples cover. A mask can be larger or smaller than its layer, so
    // decoding it with the layer's bounds would give the wrong row length.
    const Rect& rectFor(int16_t id) const {
        if (id == psd::kLayerMask) return layerMask;
        if (id == psd::kRealUserMask) return realMask;
        return bounds;
    }
};

// A bounds-aware view of the document's bytes, which it does not own; they must outlive it.
class Reader {
public:
    Reader(const uchar* bytes, qint64 size) : b_(bytes), size_(size) {}
    // Compares by subtraction, so a huge offset or length cannot overflow a sum. With 100 bytes,
    // has(98, 4) leaves 2 >= 4 and is false.
    bool has(qint64 at, qint64 n) const { return at >= 0 && n >= 0 && at <= size_ && size_ - at >= n; }
    std::optional<uint64_t> number(qint64 at, int width) const {
        if (!has(at, width)) return std::nullopt;
        return psd::loadBigEndian(b_ + at, width);
    }
    // Checks nothing: the caller must know that the offset lies within the bytes.
    const uchar* at(qint64 offset) const { return b_ + offset; }

private:
    const uchar* b_;
    qint64 size_;
};

std::optional<Rect> rectAt(const Reader& r, qint64 at) {
    if (!r.has(at, psd::kRectSize)) return std::nullopt;
    // Widened from 32 to 64 bits before use, so that right - left cannot overflow even for extreme
    // coordinates.
    auto v = [&](int i) { return static_cast<qint64>(psd::loadI32(r.at(at + 4 * i))); };
    return Rect{v(0), v(1), v(2), v(3)};
}

// The record `index` and where its channels' data lie; nothing when the
// document is not laid out by its lengths.
std::optional<Record> findRecord(const Reader& r, int index, psd::Version version, qint64 size) {
    const psd::Widths w = psd::widthsFor(version);
    qint64 p = psd::kColourModeOffset;
    for (int section = 0; section < 2; ++section) {  // colour mode data, image resources
        const auto length = r.number(p, psd::kShortLengthSize);
        if (!length) return std::nullopt;
        p += psd::kShortLengthSize + static_cast<qint64>(*length);
    }
    // The section's own length is stepped over unread; the layer info length that follows has the
    // same width and is the one tested.
    p += w.sectionLength;  // the layer and mask section's length
    const auto infoLength = r.number(p, w.sectionLength);
    if (!infoLength || *infoLength == 0) return std::nullopt;
    p += w.sectionLength;
    const auto count = r.number(p, 2);
    if (!count) return std::nullopt;
    // The count is signed, and a negative one still gives the number of records by its magnitude:
    // 0xFFFD reads as -3, so 3 records follow.
    const int records = std::abs(static_cast<int16_t>(*count));
    if (index < 0 || index >= records) return std::nullopt;
    p += 2;

    // The records come first and the channel data of all layers after the last of them, so even
    // for record 0 the whole list has to be read before an offset is known.
    std::vector<Record> all;
    for (int i = 0; i < records; ++i) {
        Record rec;
        const auto bounds = rectAt(r, p);
        const auto n = r.number(p + psd::kRectSize, 2);
        if (!bounds || !n) return std::nullopt;
        // A mask without a rectangle of its own falls back to the layer's bounds.
        rec.bounds = rec.layerMask = rec.realMask = *bounds;
        p += psd::kRectAndCountSize;
        for (uint64_t c = 0; c < *n; ++c, p += w.channelEntry()) {
            const auto id = r.number(p, 2);
            const auto length = r.number(p + 2, w.channelLength);
            // Refusing lengths above the document's size also keeps the conversion to a signed
            // number from turning negative.
            if (!id || !length || *length > static_cast<uint64_t>(size)) return std::nullopt;
            rec.channels.push_back({static_cast<int16_t>(*id), 0, static_cast<qint64>(*length)});
        }
        const auto extra = r.number(p + psd::kExtraLengthOffset, 4);
        if (!extra) return std::nullopt;
        const qint64 extraAt = p + psd::kExtraDataOffset;
        // The mask block's length tells which rectangles it holds. The first serves both masks
        // until a longer block supplies a separate one for the real user mask.
        if (const auto maskLength = r.number(extraAt, 4)) {
            if (*maskLength >= uint64_t(psd::kMaskLengthWithRect))
                if (const auto m = rectAt(r, extraAt + psd::kMaskRectOffset)) rec.layerMask = rec.realMask = *m;
            if (*maskLength >= uint64_t(psd::kMaskLengthWithRealRect))
                if (const auto m = rectAt(r, extraAt + psd::kRealMaskRectOffset)) rec.realMask = *m;
        }
        // Jumps by the announced length, so whatever else the extra data holds needs no parsing.
        p = extraAt + static_cast<qint64>(*extra);
        all.push_back(rec);
    }
    // Channel data follow in record order, then channel order, without gaps. Lengths 10, 20 and 30
    // from p = 1000 give offsets 1000, 1010 and 1030 and leave p at 1060.
    for (Record& rec : all)
        for (ChannelRef& c : rec.channels) {
            c.offset = p;
            p += c.length;
        }
    // decodePlane counts on this test, as it reads channels through the unchecked at(). A document
    // cut short inside the data of a later layer is refused too.
    if (!r.has(0, p)) return std::nullopt;  // channel data past the end
    return all[static_cast<size_t>(index)];
}

// One-bit rows are padded to whole bytes: 10 pixels take 2 bytes at depth 1 and 20 bytes at depth
// 16.
qint64 rowBytesFor(qint64 width, int depth) { return depth == 1 ? (width + 7) / 8 : width * (depth / 8); }

// One channel decoded to its plane (missing bytes zero); empty when its
// coding is unknown or its rectangle empty.
std::vector<uchar> decodePlane(const Reader& r, const ChannelRef& c, const Rect& rect, int depth, psd::Version version) {
    const qint64 rowBytes = rowBytesFor(rect.width(), depth);
    const qint64 rows = rect.height();
    if (rowBytes <= 0 || rows <= 0 || c.length < psd::kCompressionSize) return {};
    const qint64 planeBytes = rowBytes * rows;
    // Limits a plane to 1 GiB, which also lets its size fit zlib's 32-bit output counter below.
    if (planeBytes > (qint64(1) << 30)) return {};
    std::vector<uchar> plane(static_cast<size_t>(planeBytes), 0);
    const qint64 data = c.offset + psd::kCompressionSize;
    const qint64 end = c.offset + c.length;
    const auto code = static_cast<psd::Compression>(psd::loadU16(r.at(c.offset)));
    switch (code) {
    case psd::Compression::Raw:
        // Copies no more than the channel holds and no more than the plane takes; a short channel
        // leaves zeros at the bottom.
        std::memcpy(plane.data(), r.at(data), static_cast<size_t>(std::min(planeBytes, end - data)));
        return plane;
    case psd::Compression::RunLength: {
        const int countWidth = psd::widthsFor(version).rowCount;
        // The table of row lengths comes first, one entry per row, and the packed rows start right
        // after it.
        qint64 src = data + rows * countWidth;
        for (qint64 y = 0; y < rows && src <= end; ++y) {
            const auto count = r.number(data + y * countWidth, countWidth);
            if (!count) break;
            // A row that claims to run past the channel is clipped to the channel's end.
            const qint64 rowEnd = std::min(end, src + static_cast<qint64>(*count));
            packBitsDecodeRow(r.at(src), static_cast<size_t>(rowEnd - src), plane.data() + y * rowBytes,
                              static_cast<size_t>(rowBytes));
            // Advances by the announced count, whatever the row decoded to, so one damaged row
            // does not shift those below it.
            src += static_cast<qint64>(*count);
        }
        return plane;
    }
    case psd::Compression::Zip:
    case psd::Compression::ZipWithPrediction: {
        z_stream z{};
        if (inflateInit(&z) != Z_OK) return {};
        // zlib declares its input pointer non-const, but inflate only reads through it.
        z.next_in = const_cast<Bytef*>(r.at(data));
        z.avail_in = static_cast<uInt>(std::max<qint64>(0, end - data));
        z.next_out = plane.data();
        z.avail_out = static_cast<uInt>(planeBytes);
        // The result is not tested: a stream that breaks off leaves the part decoded so far, with
        // zeros after it.
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        // With prediction each sample is stored as its difference from the left neighbour, so a
        // running sum along the row restores it. The sum restarts on each row.
        if (code == psd::Compression::ZipWithPrediction) {
            for (qint64 y = 0; y < rows; ++y) {
                uchar* row = plane.data() + y * rowBytes;
                if (depth == 16) {
                    // Samples are big-endian pairs and the carry must cross the bytes: 0x01FF
                    // followed by a stored 0x0002 becomes 0x0201. The bytes are changed in place,
                    // so i - 2 already holds the restored neighbour.
                    for (qint64 i = 2; i + 1 < rowBytes; i += 2) {
                        const int v = ((row[i] << 8 | row[i + 1]) + (row[i - 2] << 8 | row[i - 1])) & 0xFFFF;
                        row[i] = uchar(v >> 8);
                        row[i + 1] = uchar(v);
                    }
                } else if (depth == 8) {
                    // The sum wraps at 256: stored 10, 5, 250 become 10, 15, 9.
                    for (qint64 i = 1; i < rowBytes; ++i) row[i] = uchar(row[i] + row[i - 1]);
                } else {
                    return {};  // 32-bit prediction: not previewed
                }
            }
        }
        return plane;
    }
    }
    return {};
}

// One sample of a plane as 0..255.
int sample8(const std::vector<uchar>& plane, qint64 rowBytes, qint64 x, qint64 y, int depth) {
    const qint64 base = y * rowBytes;
    switch (depth) {
    // The leftmost pixel is the highest bit, and a set bit is black: x = 10 reads bit 5 of the
    // row's second byte.
    case 1: return (plane[size_t(base + x / 8)] >> (7 - x % 8)) & 1 ? 0 : 255;
    // The high byte comes first and is enough for 8 bits: 0x80FF gives 128.
    case 16: return plane[size_t(base + 2 * x)];
    case 32: {
        const uint32_t bits = psd::loadU32(plane.data() + base + 4 * x);
        float v;
        std::memcpy(&v, &bits, 4);
        // A NaN would pass through the clamp and have no meaningful rounding, so it counts as 0.
        if (!std::isfinite(v)) v = 0;
        return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
    }
    default: return plane[size_t(base + x)];
    }
}

// Works on output pixels, so the squares keep their size however much the layer is reduced. (8, 0)
// is dark, (8, 8) light again.
QRgb checker(int x, int y) { return ((x / kChecker + y / kChecker) % 2) ? kCheckerDark : kCheckerLight; }

}  // namespace

// Mask and layer share the search and the scaling, then part ways: a mask is one grey plane, a
// layer is composed from several.
QImage decodeLayerPreview(const uchar* bytes, qint64 size, int index, LayerPart part) {
    if (bytes == nullptr || size < psd::kHeaderSize) return {};
    const psd::HeaderView header(bytes);
    if (!header.hasDocumentSignature() || !psd::isKnownDepth(header.depth())) return {};
    const psd::Version version = header.layoutVersion();
    const int depth = header.depth();
    const auto mode = static_cast<psd::ColourMode>(header.mode());
    const Reader r(bytes, size);
    const auto record = findRecord(r, index, version, size);
    if (!record) return {};

    // Gives a pointer into `record`, or null when the layer has no such channel; the first match
    // wins.
    auto channel = [&](int16_t id) -> const ChannelRef* {
        for (const ChannelRef& c : record->channels)
            if (c.id == id) return &c;
        return nullptr;
    };
    // Stays null for a layer, and that is what selects the colour path further down. For a mask
    // the ids are tried in order of preference.
    const ChannelRef* shown = nullptr;
    if (part == LayerPart::Mask) {
        for (int16_t id : {psd::kLayerMask, psd::kRealUserMask, psd::kTransparency})
            if (!shown) shown = channel(id);
        if (!shown) return {};
    }
    // A mask is drawn over its own rectangle, so its image may differ in size from that of its
    // layer.
    const Rect& rect = shown ? record->rectFor(shown->id) : record->bounds;
    if (rect.width() <= 0 || rect.height() <= 0) return {};
    const qint64 maxSide = psd::kVersion2Widths.maxSide;
    if (rect.width() > maxSide || rect.height() > maxSide) return {};
    // The smallest whole step that brings the longer side within the limit. Were the limit 1000, a
    // side of 2500 would give step 3 and 834 output pixels.
    const int step = int(std::max<qint64>(1, psd::divideRoundingUp(std::max(rect.width(), rect.height()), kPreviewMaxSide)));
    const int outWidth = int(psd::divideRoundingUp(rect.width(), step));
    const int outHeight = int(psd::divideRoundingUp(rect.height(), step));
    QImage image(outWidth, outHeight, QImage::Format_RGB32);
    if (image.isNull()) return {};
    // Must match the row length decodePlane derives from the same rectangle and depth, or the
    // samples would be read askew.
    const qint64 rowBytes = rowBytesFor(rect.width(), depth);

    if (shown) {
        const std::vector<uchar> plane = decodePlane(r, *shown, rect, depth, version);
        if (plane.empty()) return {};
        for (int oy = 0; oy < outHeight; ++oy) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(oy));
            for (int ox = 0; ox < outWidth; ++ox) {
                const int v = sample8(plane, rowBytes, qint64(ox) * step, qint64(oy) * step, depth);
                line[ox] = qRgb(v, v, v);
            }
        }
        return image;
    }

    // Modes other than RGB and CMYK show their first channel as grey.
    int colours = 1;
    if (mode == psd::ColourMode::Rgb) colours = 3;
    if (mode == psd::ColourMode::Cmyk) colours = 4;
    std::vector<std::vector<uchar>> planes;
    for (int c = 0; c < colours; ++c) {
        const ChannelRef* ref = channel(int16_t(c));
        planes.push_back(ref ? decodePlane(r, *ref, rect, depth, version) : std::vector<uchar>{});
        if (planes.back().empty()) {
            // Without the first channel there is nothing to fall back on.
            if (c == 0) return {};
            colours = 1;  // a colour channel missing: shown in grey
            planes.resize(1);
            break;
        }
    }
    // A layer without a readable transparency channel is drawn opaque.
    const ChannelRef* alphaRef = channel(psd::kTransparency);
    const std::vector<uchar> alpha = alphaRef ? decodePlane(r, *alphaRef, rect, depth, version) : std::vector<uchar>{};

    for (int oy = 0; oy < outHeight; ++oy) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(oy));
        const qint64 y = qint64(oy) * step;
        for (int ox = 0; ox < outWidth; ++ox) {
            const qint64 x = qint64(ox) * step;
            int rgb[3];
            const int first = sample8(planes[0], rowBytes, x, y, depth);
            if (colours == 1) {
                rgb[0] = rgb[1] = rgb[2] = first;
            } else {
                rgb[0] = first;
                rgb[1] = sample8(planes[1], rowBytes, x, y, depth);
                rgb[2] = sample8(planes[2], rowBytes, x, y, depth);
                if (colours == 4) {  // stored inverted: 255 = no ink
                    const int black = sample8(planes[3], rowBytes, x, y, depth);
                    // Black darkens the other inks by multiplication: 200 with a black sample of
                    // 128 gives 200 * 128 / 255 = 100.
                    for (int& v : rgb) v = v * black / 255;
                }
            }
            const int a = alpha.empty() ? 255 : sample8(alpha, rowBytes, x, y, depth);
            const QRgb under = checker(ox, oy);
            // Blends by alpha; the 127 rounds to the nearest value instead of down. v = 100 at a =
            // 128 over b = 204 gives 38835 / 255 = 152, where plain division would give 151.
            auto over = [&](int v, int b) { return (v * a + b * (255 - a) + 127) / 255; };
            line[ox] = qRgb(over(rgb[0], qRed(under)), over(rgb[1], qGreen(under)), over(rgb[2], qBlue(under)));
        }
    }
    return image;
}

QImage readLayerPreview(const QString& layeredPath, int index, LayerPart part) {
    QFile file(layeredPath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const qint64 size = file.size();
    // Mapping lets the system load just the parts of a large document that are touched. The image
    // owns its pixels, so the mapping can go before it is returned.
    if (uchar* mapped = file.map(0, size)) {
        QImage image = decodeLayerPreview(mapped, size, index, part);
        file.unmap(mapped);
        return image;
    }
    return {};
}

int layerNumberOfFileName(const QString& fileName) {
    // Static, so the pattern is built once. At most six digits keeps the number well within an
    // int; a seventh makes the name fail to match and gives -1.
    static const QRegularExpression pattern(QStringLiteral("^(?:layer|mask)(\\d{1,6})_image ?$"));
    const QRegularExpressionMatch m = pattern.match(fileName);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace belvix::app
