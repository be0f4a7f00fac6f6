/*
 * Works out a document's size and how many of its image data rows are present, without decoding a
 * pixel. previewFacts recognises the document by its first bytes and maps it; documentFacts then
 * steps over the sections by their lengths to the image data and counts rows there. Files of other
 * kinds get a size only, and their row counts stay 0, so they do not pass for cut off.
 */
#include "app/PreviewFacts.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>

#include "engine/PsdFormat.h"

namespace belvix::app {

namespace {

// Big-endian unsigned number of `n` bytes at `at`; none past the end.
bool readNumber(const uchar* bytes, qint64 size, qint64 at, int n, quint64& value) {
    // On failure `value` keeps what it held, so callers must test the result before using it.
    if (at < 0 || at + n > size) return false;
    value = 0;
    for (int i = 0; i < n; ++i) value = (value << 8) | bytes[at + i];
    return true;
}

// Returns what is known so far at the first obstacle. It does not test the signature; previewFacts
// has done so.
PreviewFacts documentFacts(const uchar* bytes, qint64 size) {
    PreviewFacts facts;
    quint64 version = 0, channels = 0, height = 0, width = 0, depth = 0;
    if (!readNumber(bytes, size, 4, 2, version) || !readNumber(bytes, size, 12, 2, channels) ||
        !readNumber(bytes, size, 14, 4, height) || !readNumber(bytes, size, 18, 4, width) ||
        !readNumber(bytes, size, 22, 2, depth))
        return facts;
    if ((version != 1 && version != 2) || width == 0 || height == 0 || width > 300000 || height > 300000) return facts;
    // Set before the depth is judged, so a document of unknown depth still reports its size.
    facts.size = QSize(int(width), int(height));
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return facts;
    const qint64 rowBytes = depth == 1 ? qint64((width + 7) / 8) : qint64(width * (depth / 8));
    // Three channels of 600 rows announce 1800. From here on an early return leaves rowsPresent at
    // 0, which reads as cut off.
    facts.rowsAnnounced = qint64(std::max<quint64>(channels, 1) * height);

    // Colour mode data, image resources, layer and mask information.
    qint64 pos = psd::kHeaderSize;
    for (int section = 0; section < 3; ++section) {
        const int width = (section == 2 && version == 2) ? 8 : 4;
        quint64 length = 0;
        // A length beyond the file's size ends the walk and keeps the signed sum below from
        // overflowing.
        if (!readNumber(bytes, size, pos, width, length) || length > quint64(size)) return facts;
        pos += width + qint64(length);
    }
    quint64 compression = 0;
    if (!readNumber(bytes, size, pos, 2, compression)) return facts;
    pos += 2;
    if (compression == 0) {
        // Whole rows only: 12345 bytes left at 100 per row make 123 rows. The minimum keeps
        // trailing bytes from counting as extra rows.
        facts.rowsPresent = std::min(facts.rowsAnnounced, rowBytes > 0 ? (size - pos) / rowBytes : 0);
    } else if (compression == 1) {
        // One count per row, then the rows one after another.
        const int countWidth = version == 2 ? 4 : 2;
        qint64 data = pos + facts.rowsAnnounced * countWidth;
        qint64 row = 0;
        for (; row < facts.rowsAnnounced; ++row) {
            quint64 count = 0;
            if (!readNumber(bytes, size, pos + row * countWidth, countWidth, count)) break;
            // A row counts when both its table entry and its packed bytes lie within the file. The
            // first that fails ends the count, since the rows after it lie further on still.
            if (data + qint64(count) > size) break;
            data += qint64(count);
        }
        facts.rowsPresent = row;
    } else {
        facts.rowsPresent = facts.rowsAnnounced;  // a coding this reader does not know: no claim
    }
    return facts;
}

}  // namespace

PreviewFacts previewFacts(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const qint64 size = file.size();
    // Peeking leaves the file position where it was.
    if (file.peek(4) == "8BPS") {
        if (uchar* mapped = file.map(0, size)) {
            const PreviewFacts facts = documentFacts(mapped, size);
            file.unmap(mapped);
            return facts;
        }
        return {};
    }
    PreviewFacts facts;
    // The reader is asked for the size alone; no picture is decoded here.
    facts.size = QImageReader(path).size();
    return facts;
}

}  // namespace belvix::app
