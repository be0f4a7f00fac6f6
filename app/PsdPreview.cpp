/*
 * Draws the merged image of a document, reduced by taking one pixel in every `step`, and hands
 * files of other kinds to Qt's reader. decodePsdPreview steps over the sections by their lengths,
 * sets up Planes over raw bytes or over rows unpacked by decodeRunLength, then asks it for samples
 * pixel by pixel. Planes knows how many bytes are really there, so a file cut short still shows
 * what it holds and the rest stays transparent. A null image means an unusable header or a failed
 * read, a blank one that no image data could be decoded.
 */
#include "app/PsdPreview.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/PackBits.h"
#include "engine/PsdFormat.h"

namespace belvix::app {

namespace {

using psd::loadU16;
using psd::loadU32;
using Mode = psd::ColourMode;

// The planes of the image data: either a view of the file's bytes (raw data)
// or a buffer decoded from run-length rows.
struct Planes {
    const uchar* data = nullptr;
    qint64 available = 0;  // bytes present from `data`
    qint64 rowBytes = 0;
    // The planes lie one after another, so a channel's samples start at channel * planeBytes.
    qint64 planeBytes = 0;
    int depth = 8;
    // After run-length decoding `data` points into this buffer, so it must not be resized from
    // then on, nor the struct copied.
    std::vector<uchar> decoded;

    // One sample scaled to 0..255; nothing when its bytes are missing.
    std::optional<int> sample(int channel, qint64 x, qint64 y) const {
        // For 100 x 50 pixels at depth 8, rowBytes is 100 and planeBytes 5000; channel 2 at (3, 4)
        // is byte 10000 + 400 + 3 = 10403.
        const qint64 base = channel * planeBytes + y * rowBytes;
        switch (depth) {
        case 1: {
            const qint64 at = base + x / 8;
            if (at >= available) return std::nullopt;
            const bool set = (data[at] >> (7 - (x % 8))) & 1;
            return set ? 0 : 255;  // a set bit is black
        }
        case 16: {
            const qint64 at = base + x * 2;
            // Both bytes must be present, though only the first, the high one, is returned.
            if (at + 2 > available) return std::nullopt;
            return data[at];
        }
        case 32: {
            const qint64 at = base + x * 4;
            if (at + 4 > available) return std::nullopt;
            const uint32_t bits = loadU32(data + at);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            // Infinities and NaN count as 0; a NaN would otherwise survive the clamp.
            if (!std::isfinite(value)) value = 0;
            return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
        }
        default: {
            const qint64 at = base + x;
            if (at >= available) return std::nullopt;
            return data[at];
        }
        }
    }
    // True as soon as the plane's first byte is there; the plane may still break off later, which
    // sample() reports pixel by pixel.
    bool planeHasData(int channel) const { return channel * planeBytes < available; }
};

// PackBits rows, one count per row of every channel, into `out`; rows that
// are short or missing stay zero, and a short file ends the decoding.
void decodeRunLength(const uchar* bytes, qint64 size, qint64 pos, int channels, qint64 height, qint64 rowBytes,
                     int countWidth, std::vector<uchar>& out, qint64& filled) {
    const qint64 rows = channels * height;
    const qint64 tableEnd = pos + rows * countWidth;
    filled = 0;
    // With the table itself cut short the start of the rows holds nothing to decode, so nothing is
    // filled.
    if (tableEnd > size) return;
    qint64 src = tableEnd;
    for (qint64 row = 0; row < rows; ++row) {
        const qint64 count = static_cast<qint64>(psd::loadBigEndian(bytes + pos + row * countWidth, countWidth));
        // The last row of a cut file is decoded as far as its bytes reach.
        const qint64 end = std::min(size, src + count);
        const qint64 written = static_cast<qint64>(packBitsDecodeRow(
            bytes + src, static_cast<size_t>(end - src), out.data() + row * rowBytes, static_cast<size_t>(rowBytes)));
        if (src + count > size) {
            // `filled` becomes Planes::available, so it must stop at the last byte really decoded:
            // the zeros after it would otherwise be drawn as black instead of left out.
            filled = row * rowBytes + written;
            return;
        }
        src += count;
        // A whole row counts even if it unpacked to less, so later rows keep their place.
        filled = (row + 1) * rowBytes;
    }
}

// Converts by way of XYZ and linear RGB. Bytes 255, 128, 128 give L = 100 and a = b = 0, hence fx
// = fy = fz = 1, the white point, and white.
QRgb labToRgb(int l8, int a8, int b8) {
    const double L = l8 * 100.0 / 255.0, a = a8 - 128.0, b = b8 - 128.0;
    const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    // The inverse of the CIE lightness function: a cube, with a straight line near black where the
    // cube would be too flat.
    auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
    const double X = 0.95047 * finv(fx), Y = finv(fy), Z = 1.08883 * finv(fz);
    double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                     0.0557 * X - 0.2040 * Y + 1.0570 * Z};
    int out[3];
    for (int i = 0; i < 3; ++i) {
        // Lab reaches colours RGB cannot show. They are clipped before the power, which is
        // undefined for negative numbers.
        double c = std::clamp(rgb[i], 0.0, 1.0);
        // The sRGB transfer curve, linear near black.
        c = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
        out[i] = static_cast<int>(std::lround(c * 255));
    }
    return qRgb(out[0], out[1], out[2]);
}

}  // namespace

QImage decodePsdPreview(const uchar* bytes, qint64 size) {
    if (bytes == nullptr || size < psd::kHeaderSize) return {};
    const psd::HeaderView header(bytes);
    if (!header.hasDocumentSignature()) return {};
    if (header.version() != uint16_t(psd::Version::Psd) && header.version() != uint16_t(psd::Version::Psb)) return {};
    const psd::Widths widths = psd::widthsFor(header.layoutVersion());
    const int channels = header.channels();
    const qint64 height = header.height();
    const qint64 width = header.width();
    const int depth = header.depth();
    const auto mode = static_cast<psd::ColourMode>(header.mode());
    if (!psd::isKnownDepth(header.depth())) return {};
    const qint64 maxSide = psd::kVersion2Widths.maxSide;
    // Besides refusing absurd sizes, this keeps the byte counts computed below within 64 bits.
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return {};

    // Sections: colour mode data, image resources, layer and mask information,
    // then the compression field of the image data.
    qint64 pos = psd::kColourModeOffset;
    const uchar* palette = nullptr;
    // None when the length field itself does not fit in the file.
    auto sectionLength = [&](qint64 at) -> std::optional<qint64> {
        if (at + psd::kShortLengthSize > size) return std::nullopt;
        return static_cast<qint64>(loadU32(bytes + at));
    };
    const auto colourLength = sectionLength(pos);
    constexpr qint64 kLength = psd::kShortLengthSize;
    constexpr qint64 kPalette = 768;  // 256 red, 256 green, 256 blue
    // The palette is used only when its 768 bytes fit both the section and the file; otherwise the
    // indices are shown as grey.
    if (colourLength && mode == Mode::Indexed && *colourLength >= kPalette && pos + kLength + kPalette <= size)
        palette = bytes + pos + kLength;
    // A missing length moves `pos` to the end of the file, so the reads that follow fail in turn
    // and the blank image is returned.
    pos = colourLength ? pos + kLength + *colourLength : size;
    const auto resourcesLength = sectionLength(pos);
    pos = resourcesLength ? pos + kLength + *resourcesLength : size;
    // The layer and mask section's length: 8 bytes in version 2.
    const qint64 layersField = widths.sectionLength;
    const auto layersLength = pos + layersField <= size
                                  ? std::optional<qint64>(static_cast<qint64>(psd::loadBigEndian(bytes + pos, int(layersField))))
                                  : std::nullopt;
    // The 8-byte length could overflow the sum, so it is compared with the size first.
    pos = layersLength && *layersLength <= size ? pos + layersField + *layersLength : size;

    const int step = static_cast<int>(std::max<qint64>(1, psd::divideRoundingUp(std::max(width, height), kPreviewMaxSide)));
    const int outWidth = static_cast<int>(psd::divideRoundingUp(width, step));
    const int outHeight = static_cast<int>(psd::divideRoundingUp(height, step));
    QImage image(outWidth, outHeight, QImage::Format_ARGB32);
    if (image.isNull()) return {};
    // Pixels whose samples are missing are skipped in the loop below and keep this transparency.
    image.fill(Qt::transparent);
    if (pos + psd::kCompressionSize > size) return image;  // no image data at all

    Planes planes;
    planes.depth = depth;
    planes.rowBytes = depth == 1 ? psd::divideRoundingUp(width, 8) : width * (depth / 8);
    planes.planeBytes = planes.rowBytes * height;
    // A header that announces no channels is read as having one.
    const int announced = std::max(channels, 1);
    const auto compression = static_cast<psd::Compression>(loadU16(bytes + pos));
    if (compression == psd::Compression::Raw) {
        planes.data = bytes + pos + psd::kCompressionSize;
        // Runs to the end of the file, which may be more or less than the planes need.
        planes.available = size - pos - psd::kCompressionSize;
    } else if (compression == psd::Compression::RunLength) {
        const qint64 total = planes.planeBytes * announced;
        // More than 2 GiB of decoded planes is not attempted; the blank image still has the right
        // proportions.
        if (total > (qint64(1) << 31)) return image;
        planes.decoded.assign(static_cast<size_t>(total), 0);
        decodeRunLength(bytes, size, pos + psd::kCompressionSize, announced, height, planes.rowBytes, widths.rowCount,
                        planes.decoded, planes.available);
        // Taken after decoding, once the buffer has its final place.
        planes.data = planes.decoded.data();
    } else {
        return image;  // a compression this reader does not know: blank
    }

    int needed = 1;
    if (mode == Mode::Rgb || mode == Mode::Lab) needed = 3;
    if (mode == Mode::Cmyk) needed = 4;
    // Counts the leading planes that hold some data. Since they are stored in sequence, a cut file
    // loses the last ones first.
    int present = 0;
    while (present < std::min(announced, needed) && planes.planeHasData(present)) ++present;
    // An RGB file that ends within its second plane has present = 2 of 3 and is shown in grey from
    // the first plane. Channels beyond those needed are ignored.
    const bool colour = needed > 1 && present >= needed;

    for (int oy = 0; oy < outHeight; ++oy) {
        const qint64 y = qint64(oy) * step;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(oy));
        for (int ox = 0; ox < outWidth; ++ox) {
            const qint64 x = qint64(ox) * step;
            const auto first = planes.sample(0, x, y);
            if (!first) continue;
            if (!colour) {
                if (mode == Mode::Indexed && palette)
                    line[ox] = qRgb(palette[*first], palette[256 + *first], palette[512 + *first]);
                else
                    line[ox] = qRgb(*first, *first, *first);
                continue;
            }
            const auto second = planes.sample(1, x, y);
            const auto third = planes.sample(2, x, y);
            // When the cut falls inside the third plane, the rows above it appear in colour and
            // those below stay transparent.
            if (!second || !third) continue;
            if (mode == Mode::Rgb) {
                line[ox] = qRgb(*first, *second, *third);
            } else if (mode == Mode::Lab) {
                line[ox] = labToRgb(*first, *second, *third);
            } else {  // CMYK, stored inverted (255 = no ink)
                const auto black = planes.sample(3, x, y);
                if (!black) continue;
                // Full black ink, stored as 0, turns the pixel black; no black ink, 255, leaves
                // the other three as they are.
                line[ox] = qRgb(*first * *black / 255, *second * *black / 255, *third * *black / 255);
            }
        }
    }
    return image;
}

QImage readPsdPreview(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const qint64 size = file.size();
    if (size < psd::kHeaderSize) return {};
    if (uchar* mapped = file.map(0, size)) {
        QImage image = decodePsdPreview(mapped, size);
        file.unmap(mapped);
        return image;
    }
    // Where mapping fails, the file is read into memory instead; nothing has been read yet, so
    // this starts at its first byte.
    const QByteArray bytes = file.readAll();
    return decodePsdPreview(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

QImage loadPreviewImage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = file.read(4);
    file.close();
    // The content decides, not the file name, so a document under another extension is still
    // recognised.
    if (head == psd::kDocumentSignature) return readPsdPreview(path);
    QImageReader reader(path);
    // Applies the orientation stored in the file, so that photographs appear upright.
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace belvix::app
