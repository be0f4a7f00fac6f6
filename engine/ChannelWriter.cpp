#include "engine/ChannelWriter.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "engine/PackBits.h"
#include "engine/PsdFormat.h"
#include "engine/LayerIo.h"

namespace belvix {

namespace {
constexpr int64_t kReadBlock = 4096;
constexpr int64_t kPackBitsMaxRatio = 64;   // 2 coded bytes give at most 128
constexpr int64_t kDeflateMaxRatio = 1032;  // deflate's limit
constexpr int64_t kCountsBlock = 4096;  // row counts read at a time

// Undoes the per-row prediction of zip-with-prediction data: 8-bit samples
// are byte deltas, 16-bit samples big-endian word deltas; a 32-bit row is
// stored as four byte planes (most significant first), delta-coded as one
// sequence of bytes.
void undoPrediction(std::vector<uint8_t>& row, const PlaneShape& shape) {
    if (shape.depth == 16) {
        for (size_t i = 2; i + 1 < row.size(); i += 2) {
            const uint16_t previous = static_cast<uint16_t>(row[i - 2] << 8 | row[i - 1]);
            const uint16_t value = static_cast<uint16_t>((row[i] << 8 | row[i + 1]) + previous);
            row[i] = static_cast<uint8_t>(value >> 8);
            row[i + 1] = static_cast<uint8_t>(value);
        }
    } else {
        for (size_t i = 1; i < row.size(); ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
        if (shape.depth == 32) {
            const size_t columns = row.size() / 4;
            std::vector<uint8_t> interleaved(row.size());
            for (size_t c = 0; c < columns; ++c)
                for (size_t k = 0; k < 4; ++k) interleaved[4 * c + k] = row[k * columns + c];
            row.swap(interleaved);
        }
    }
}
}  // namespace

int64_t rowBytesFor(int64_t columns, int depth) {
    if (columns <= 0) return 0;
    if (depth == 1) return psd::divideRoundingUp(columns, 8);
    return saturatingProduct(columns, std::max(1, depth / 8));
}

int64_t PlaneShape::bytes() const { return saturatingProduct(rows, rowBytes); }

ChannelWriter::ChannelWriter(LayerIo& io, AppendHandle& output) : io_(io), output_(output) {}

uint8_t* ChannelWriter::extendPiece(size_t count) {
    if (block_.bytes.capacity() == 0) block_.bytes.reserve(io_.writeBlockBytes() + kPieceSize);
    const size_t at = block_.bytes.size();
    block_.bytes.resize(at + count);
    return block_.bytes.data() + at;
}

void ChannelWriter::endPiece() {
    if (pieceFill_ == 0) return;
    block_.writes.push_back(static_cast<uint32_t>(pieceFill_));
    pieceFill_ = 0;
    if (block_.bytes.size() >= io_.writeBlockBytes() || block_.writes.size() >= PendingAppends::kMaxWrites)
        handOver();
}

void ChannelWriter::handOver() {
    endPiece();
    if (!block_.empty()) io_.guardedAppend(output_, block_);
}

void ChannelWriter::flush() {
    handOver();
    io_.flushOutput();
}

void ChannelWriter::put(const uint8_t* bytes, size_t count) {
    while (count > 0 && !io_.aborted()) {
        const size_t chunk = std::min(kPieceSize - pieceFill_, count);
        std::memcpy(extendPiece(chunk), bytes, chunk);
        pieceFill_ += chunk;
        streamed_ += static_cast<int64_t>(chunk);
        bytes += chunk;
        count -= chunk;
        if (pieceFill_ == kPieceSize) endPiece();
    }
}

int64_t ChannelWriter::writeFromFile(const ReadHandle& input, int64_t offset, int64_t count) {
    int64_t done = 0;
    while (done < count && !io_.aborted()) {
        // A span that reaches the point where put() would hand the block
        // over at the earliest, so that it is handed over there and only
        // there: the end of the piece open when the block is full enough,
        // or the end of the last piece the block takes.
        const size_t held = block_.bytes.size();
        const size_t threshold = io_.writeBlockBytes();
        const size_t piecesLeft = PendingAppends::kMaxWrites - std::min(block_.writes.size(), PendingAppends::kMaxWrites - 1);
        size_t span = held < threshold ? threshold - held : kPieceSize - pieceFill_;
        span = std::min({span, (piecesLeft - 1) * kPieceSize + (kPieceSize - pieceFill_), static_cast<size_t>(count - done)});
        uint8_t* at = extendPiece(span);
        const int64_t got = std::max<int64_t>(0, input.readAt(offset + done, at, static_cast<int64_t>(span)));
        block_.bytes.resize(held + static_cast<size_t>(got));
        // The pieces put() would have made of them.
        for (size_t left = static_cast<size_t>(got); left > 0;) {
            const size_t chunk = std::min(kPieceSize - pieceFill_, left);
            pieceFill_ += chunk;
            left -= chunk;
            if (pieceFill_ == kPieceSize) {
                block_.writes.push_back(static_cast<uint32_t>(kPieceSize));
                pieceFill_ = 0;
            }
        }
        streamed_ += got;
        done += got;
        if (pieceFill_ == 0 && !block_.writes.empty() &&
            (block_.bytes.size() >= threshold || block_.writes.size() >= PendingAppends::kMaxWrites))
            handOver();
        if (got < static_cast<int64_t>(span)) break;  // the file ends sooner
    }
    return done;
}

int64_t ChannelWriter::writeDecoded(PackBitsReader& reader, int64_t count) {
    int64_t done = 0;
    while (done < count && !io_.aborted()) {
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(kPieceSize - pieceFill_), count - done);
        uint8_t* at = extendPiece(static_cast<size_t>(want));
        const int64_t got = reader.read(at, want);
        block_.bytes.resize(block_.bytes.size() - static_cast<size_t>(want - got));
        pieceFill_ += static_cast<size_t>(got);
        streamed_ += got;
        done += got;
        if (pieceFill_ == kPieceSize) endPiece();
        if (got < want) break;  // the coded data have run out
    }
    return done;
}

int64_t ChannelWriter::padPlane(int64_t written, const PlaneShape& shape, int64_t codedLength, int64_t maxRatio) {
    const int64_t planeBytes = shape.bytes();
    if (written >= planeBytes || planeBytes > saturatingProduct(std::max<int64_t>(codedLength, 1), maxRatio)) return 0;
    static const uint8_t zeros[kPieceSize] = {};
    int64_t added = 0;
    for (int64_t left = planeBytes - written; left > 0 && !io_.aborted();) {
        const int64_t chunk = std::min<int64_t>(left, kPieceSize);
        put(zeros, static_cast<size_t>(chunk));
        left -= chunk;
        added += chunk;
    }
    return added;
}

int64_t ChannelWriter::writeRunLengthPlane(int64_t codedStart, int64_t codedLength, const PlaneShape& shape,
                                           RowTableCheck* check) {
    PackBitsReader reader(io_.input(), codedStart, codedStart + std::max<int64_t>(codedLength, 0));
    // The row counts, read a block at a time, and where the table says the
    // current row ends.
    std::vector<uint8_t> counts;
    int64_t rowEnd = codedStart;
    bool matched = check != nullptr && shape.rows > 0 && codedLength >= 0;
    int64_t written = 0;
    for (int64_t r = 0; r < shape.rows && !io_.aborted(); ++r) {
        const int64_t rowFill = writeDecoded(reader, shape.rowBytes);
        if (matched) {
            const int64_t inBlock = r % kCountsBlock;
            if (inBlock == 0) {
                const int64_t n = std::min(kCountsBlock, shape.rows - r);
                counts = io_.input().readAt(check->table + r * check->width, n * check->width);
                matched = static_cast<int64_t>(counts.size()) == n * check->width;
            }
            if (matched) rowEnd += static_cast<int64_t>(psd::loadBigEndian(counts.data() + inBlock * check->width, check->width));
            // Some writers end their rows with no-op runs.
            if (matched) reader.skipNoOps(rowEnd);
            matched = matched && rowFill == shape.rowBytes && !reader.runUnderWay() && reader.position() == rowEnd;
        }
        reader.dropRun();  // a run that overflows its row is cut there
        written += rowFill;
        if (rowFill < shape.rowBytes) break;  // the coded data have run out
    }
    if (check != nullptr) check->matched = matched && !io_.aborted() && rowEnd == codedStart + codedLength;
    return written + padPlane(written, shape, codedLength, kPackBitsMaxRatio);
}

void ChannelWriter::writeWholePieces() {
    if (!block_.writes.empty()) {
        // The open piece is the block's tail: it moves to a block of its own.
        WriteBlock whole;
        whole.bytes.reserve(io_.writeBlockBytes() + kPieceSize);
        const size_t wholeBytes = block_.bytes.size() - pieceFill_;
        whole.bytes.assign(block_.bytes.begin() + static_cast<std::ptrdiff_t>(wholeBytes), block_.bytes.end());
        block_.bytes.resize(wholeBytes);
        std::swap(whole, block_);
        io_.guardedAppend(output_, whole);
    }
    io_.flushOutput();
}

int64_t ChannelWriter::writeRunLengthPlane(int64_t codedStart, int64_t codedLength, const PlaneShape& shape, int copies,
                                           const std::string& documentPath, RowTableCheck* check) {
    // Where the plane starts in the document: what the file holds, and what
    // this writer still holds of it. Other writes still queued for the file
    // would make that unknown; then every copy is decoded.
    const bool known = output_.isOpen() && !io_.writesQueued();
    const int64_t planeStart = known ? output_.size() + static_cast<int64_t>(block_.bytes.size()) : 0;
    const int64_t before = streamed_;
    const int64_t written =
        copies > 0 && !io_.aborted() ? writeRunLengthPlane(codedStart, codedLength, shape, check) : 0;
    const int64_t planeBytes = streamed_ - before;

    if (copies > 1 && !io_.aborted() && known && planeBytes > 0) {
        // Everything but the open piece goes to the file, to be read back.
        writeWholePieces();
        const int64_t inFile = planeBytes - static_cast<int64_t>(pieceFill_);
        const std::vector<uint8_t> tail(block_.bytes.end() - static_cast<std::ptrdiff_t>(pieceFill_), block_.bytes.end());
        ReadHandle document(documentPath);
        for (int c = 1; c < copies && !io_.aborted(); ++c) {
            // Read straight into the block; a document cut meanwhile ends
            // the copy there.
            writeFromFile(document, planeStart, inFile);
            put(tail.data(), tail.size());
        }
        return written;
    }
    for (int c = 1; c < copies && !io_.aborted(); ++c) writeRunLengthPlane(codedStart, codedLength, shape);
    return written;
}

void ChannelWriter::writeZipPlane(int64_t compressedStart, int64_t compressedLength, const PlaneShape& shape,
                                  bool prediction) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return;
    const int64_t planeBytes = shape.bytes();
    const size_t rowBytes = static_cast<size_t>(std::min<int64_t>(shape.rowBytes, planeBytes));
    std::vector<uint8_t> row(rowBytes == 0 ? 1 : rowBytes);
    size_t rowFill = 0;
    int64_t written = 0;
    int64_t offset = compressedStart;
    const int64_t end = compressedStart + std::max<int64_t>(compressedLength, 0);
    std::vector<uint8_t> input;
    int status = Z_OK;

    while (written < planeBytes && status == Z_OK && !io_.aborted()) {
        if (stream.avail_in == 0) {
            if (offset >= end) break;
            input = io_.input().readAt(offset, std::min(kReadBlock, end - offset));
            if (input.empty()) break;
            offset += static_cast<int64_t>(input.size());
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(input.size());
        }
        stream.next_out = row.data() + rowFill;
        stream.avail_out = static_cast<uInt>(std::min<int64_t>(row.size() - rowFill, planeBytes - written - rowFill));
        status = inflate(&stream, Z_NO_FLUSH);
        rowFill = static_cast<size_t>(stream.next_out - row.data());
        if (rowFill == row.size() || written + static_cast<int64_t>(rowFill) == planeBytes) {
            if (prediction && rowFill == row.size()) undoPrediction(row, shape);
            put(row.data(), rowFill);
            written += static_cast<int64_t>(rowFill);
            rowFill = 0;
        }
        if (status == Z_BUF_ERROR) status = Z_OK;  // no progress possible with this input: read more
    }
    if (rowFill > 0) {  // a row cut short by damaged or missing data
        put(row.data(), rowFill);
        written += static_cast<int64_t>(rowFill);
    }
    inflateEnd(&stream);
    padPlane(written, shape, compressedLength, kDeflateMaxRatio);
}

}  // namespace belvix
