/*
 * Decides in which form a channel goes into the rebuilt layered document and then writes it in
 * that form. The plan keeps the stored bytes when they decode to exactly the expected plane;
 * otherwise the rows salvaged in the layer's standalone document are coded again, or go in raw.
 * The plan also fixes the channel's length to the byte, and the workers place the channels after
 * it by that length. So the plan must come first, and writing must get the same channel, shape and
 * plan and give exactly that many bytes.
 */
#include "engine/LayeredChannels.h"

#include <algorithm>
#include <vector>
#include <zlib.h>

#include "engine/PackBits.h"

namespace belvix {

namespace {

constexpr int64_t kCopyBlock = 64 * 1024;
constexpr int64_t kTableBlock = 4096;  // row counts read at a time

uint64_t bigEndian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Keeps the low `bytes` bytes of the value, highest first: 258 in 4 bytes gives 0, 0, 1, 2.
void putBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Walks the row table and the rows side by side, holding only one block of counts. Three rows with
// 2-byte counts of 5, 5 and 4 need a stored length of 2 + 6 + 14 = 22; a longer or shorter one is
// not whole.
bool runLengthIsWhole(const ReadHandle& input, const ByteRange& stored, const PlaneShape& shape, int countBytes) {
    // Saturated, so that a huge row count from a damaged record cannot wrap round to a small table
    // and pass the next test.
    const int64_t table = saturatingProduct(shape.rows, countBytes);
    if (stored.length - 2 < table) return false;
    int64_t row = stored.offset + 2 + table;
    const int64_t end = stored.end();
    for (int64_t r = 0; r < shape.rows; r += kTableBlock) {
        const int64_t n = std::min(kTableBlock, shape.rows - r);
        const std::vector<uint8_t> counts = input.readAt(stored.offset + 2 + r * countBytes, n * countBytes);
        if (static_cast<int64_t>(counts.size()) != n * countBytes) return false;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t coded = static_cast<int64_t>(bigEndian(counts.data() + i * countBytes, countBytes));
            // Tested before the row is advanced, so `row` never passes the end of the channel.
            if (coded > end - row) return false;
            // The row's coded bytes must give exactly its bytes, no more
            // (counted, not written anywhere).
            PackBitsReader reader(input, row, row + coded);
            if (reader.skip(shape.rowBytes) != shape.rowBytes || reader.skip(1) != 0) return false;
            row += coded;
        }
    }
    return row == end;
}

// Inflates the whole stream into a scratch buffer just to count its bytes. Prediction leaves the
// number of bytes unchanged, so both zip codes can be checked here.
bool zipIsWhole(const ReadHandle& input, const ByteRange& stored, const PlaneShape& shape) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    std::vector<uint8_t> out(1 << 16);
    int64_t produced = 0;
    int64_t offset = stored.offset + 2;
    const int64_t end = stored.end();
    std::vector<uint8_t> in;
    int status = Z_OK;
    while (status == Z_OK) {
        // Refilled only once used up: the stream points into this buffer, and replacing it earlier
        // would lose unread input.
        if (stream.avail_in == 0) {
            if (offset >= end) break;
            in = input.readAt(offset, std::min<int64_t>(kCopyBlock, end - offset));
            if (in.empty()) break;
            offset += static_cast<int64_t>(in.size());
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(in.size());
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        produced += static_cast<int64_t>(out.size() - stream.avail_out);
        // Already too long to match the plane, so a stream that expands enormously is not followed
        // to its end.
        if (produced > shape.bytes()) break;
        // Inflate could not go on for want of input, which is no damage in itself: the next turn
        // reads more, or stops at the channel's end.
        if (status == Z_BUF_ERROR && stream.avail_in == 0) status = Z_OK;
    }
    // Bytes left over after the end of the stream also make the channel not whole.
    const bool ended = status == Z_STREAM_END && stream.avail_in == 0 && offset == end;
    inflateEnd(&stream);
    return ended && produced == shape.bytes();
}

}  // namespace

bool storedChannelIsWhole(const ReadHandle& input, int64_t fileSize, const ByteRange& stored, const PlaneShape& shape,
                          const FormatWidths& source) {
    if (stored.length < 2 || stored.offset < 0 || stored.end() > fileSize) return false;
    uint8_t code[2];
    // The code is two bytes, high byte first; a high byte other than 0 means a code above 255,
    // which is none of the four known ones.
    if (input.readAt(stored.offset, code, 2) < 2 || code[0] != 0) return false;
    switch (code[1]) {
        case 0: return stored.length - 2 == shape.bytes();
        case 1: return runLengthIsWhole(input, stored, shape, source.rowCountBytes());
        case 2: return zipIsWhole(input, stored, shape);
        case 3: return shape.depth != 1 && zipIsWhole(input, stored, shape);
        default: return false;
    }
}

// Hands the plane over row by row, always full rows, until the callback returns false. The same
// buffer serves every row, so a callback must not keep a reference to it.
template <typename RowFn>
void LayeredChannelCoder::forEachSalvagedRow(const SalvagedChannel& channel, const PlaneShape& shape, RowFn row) const {
    ReadHandle document;
    if (!channel.document.empty()) document = ReadHandle(channel.document);
    std::vector<uint8_t> bytes(static_cast<size_t>(shape.rowBytes));
    for (int64_t r = 0; r < shape.rows; ++r) {
        const int64_t at = channel.planeStart + r * shape.rowBytes;
        // With rows of 100 bytes and 250 salvaged, row 2 gets 50 bytes and row 3 none.
        const int64_t available = std::clamp<int64_t>(channel.planeEnd - at, 0, shape.rowBytes);
        const int64_t got = available > 0 ? document.readAt(at, bytes.data(), available) : 0;
        // Clears what the previous row left behind, after a short read too.
        std::fill(bytes.begin() + got, bytes.end(), 0);
        if (!row(bytes)) return;
    }
}

ChannelPlan LayeredChannelCoder::plan(const SalvagedChannel& channel, const PlaneShape& shape) const {
    const int64_t planeBytes = shape.bytes();
    if (planeBytes == 0) return {ChannelPlan::Kind::Raw, 2};
    // Rows the layer stage found decoding as their table counts them need
    // no second decoding.
    const bool asCounted = channel.rowsAsCounted > 0 && channel.rowsAsCounted == shape.rows &&
                           channel.rowBytesAsCounted == shape.rowBytes && channel.stored.offset >= 0 &&
                           channel.stored.end() <= fileSize_;
    if (asCounted || storedChannelIsWhole(input_, fileSize_, channel.stored, shape, source_)) {
        uint8_t code[2] = {};
        input_.readAt(channel.stored.offset, code, 2);
        // Only the row table changes size: 100 rows going from 2-byte to 4-byte counts add 200
        // bytes.
        const int64_t widening = code[1] == 1 ? shape.rows * (target_.rowCountBytes() - source_.rowCountBytes()) : 0;
        return {ChannelPlan::Kind::Stored, channel.stored.length + widening};
    }
    // Judged by the longest a coded row could be, without coding any: a count too large for its
    // field would make the table wrong.
    if (static_cast<int64_t>(packBitsBound(static_cast<size_t>(shape.rowBytes))) > target_.maxRowCount())
        return {ChannelPlan::Kind::Raw, 2 + planeBytes};
    int64_t length = 2 + shape.rows * target_.rowCountBytes();
    std::vector<uint8_t> coded;
    // Rows past the salvaged bytes are all zero and code alike: coding one
    // of them is enough. A damaged record may announce millions of them.
    const int64_t salvaged = std::max<int64_t>(channel.planeEnd - channel.planeStart, 0);
    // 250 salvaged bytes in rows of 100 make 3 rows with data, the last one partly zeros; of 1000
    // rows, the other 997 are counted from a single coded zero row.
    const int64_t rowsWithData = std::min(shape.rows, psd::divideRoundingUp(salvaged, shape.rowBytes));
    int64_t r = 0;
    forEachSalvagedRow(channel, shape, [&](const std::vector<uint8_t>& row) {
        if (r++ >= rowsWithData) return false;
        coded.clear();
        packBitsEncode(row.data(), row.size(), coded);
        length += static_cast<int64_t>(coded.size());
        return true;
    });
    if (rowsWithData < shape.rows) {
        const std::vector<uint8_t> zeros(static_cast<size_t>(shape.rowBytes), 0);
        coded.clear();
        packBitsEncode(zeros.data(), zeros.size(), coded);
        length += (shape.rows - rowsWithData) * static_cast<int64_t>(coded.size());
    }
    return {ChannelPlan::Kind::PackBits, length};
}

// The workers copy a channel themselves when its planned length equals the stored one, so they
// come here only for a row table that changes width.
void LayeredChannelCoder::copyStored(const SalvagedChannel& channel, const PlaneShape& shape, ChannelWriter& out) const {
    const ByteRange& stored = channel.stored;
    uint8_t code[2] = {};
    input_.readAt(stored.offset, code, 2);
    int64_t from = stored.offset;
    if (code[1] == 1 && source_.rowCountBytes() != target_.rowCountBytes()) {
        // The row table in the target's width, then the rows as stored.
        out.writeRaw(code, 2);
        const int sw = source_.rowCountBytes(), tw = target_.rowCountBytes();
        std::vector<uint8_t> widened;
        for (int64_t r = 0; r < shape.rows; r += kTableBlock) {
            const int64_t n = std::min(kTableBlock, shape.rows - r);
            const std::vector<uint8_t> counts = input_.readAt(stored.offset + 2 + r * sw, n * sw);
            widened.clear();
            // Takes whole counts only. After a short read the channel comes out shorter than
            // planned, which the workers notice by comparing lengths.
            for (int64_t i = 0; i + 1 <= static_cast<int64_t>(counts.size()) / sw; ++i)
                putBigEndian(widened, bigEndian(counts.data() + i * sw, sw), tw);
            out.writeRaw(widened.data(), widened.size());
        }
        // The table has been written already; the coded rows are the same in either width and
        // follow unchanged.
        from = stored.offset + 2 + shape.rows * sw;
    }
    // Checked whole when planned: a file that ends sooner changed meanwhile.
    if (stored.end() > from) out.writeFromFile(input_, from, stored.end() - from);
}

void LayeredChannelCoder::write(const SalvagedChannel& channel, const PlaneShape& shape, const ChannelPlan& plan,
                                ChannelWriter& out) const {
    switch (plan.kind) {
        case ChannelPlan::Kind::Stored:
            copyStored(channel, shape, out);
            return;
        case ChannelPlan::Kind::Raw: {
            static const uint8_t raw[2] = {0, 0};
            out.writeRaw(raw, 2);
            // An empty plane is just its compression code, the 2 bytes planned for it.
            if (shape.bytes() == 0) return;
            forEachSalvagedRow(channel, shape, [&](const std::vector<uint8_t>& row) {
                out.writeRaw(row.data(), row.size());
                return true;
            });
            return;
        }
        case ChannelPlan::Kind::PackBits: {
            static const uint8_t packBits[2] = {0, 1};
            out.writeRaw(packBits, 2);
            std::vector<uint8_t> table;
            std::vector<uint8_t> coded;
            table.reserve(static_cast<size_t>(shape.rows * target_.rowCountBytes()));
            // The table stands before the rows, so every row is coded once for its size and again
            // below for its bytes. Memory then holds the table and one row, not the whole coded
            // plane. Both passes must see the same salvaged bytes, or the counts would not fit the
            // rows.
            forEachSalvagedRow(channel, shape, [&](const std::vector<uint8_t>& row) {
                coded.clear();
                packBitsEncode(row.data(), row.size(), coded);
                putBigEndian(table, coded.size(), target_.rowCountBytes());
                return true;
            });
            out.writeRaw(table.data(), table.size());
            forEachSalvagedRow(channel, shape, [&](const std::vector<uint8_t>& row) {
                coded.clear();
                packBitsEncode(row.data(), row.size(), coded);
                out.writeRaw(coded.data(), coded.size());
                return true;
            });
            return;
        }
    }
}

}  // namespace belvix
