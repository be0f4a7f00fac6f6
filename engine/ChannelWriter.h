// Writing one channel plane of a salvaged document from the channel data of
// the damaged file: PackBits rows decoded row by row, zip data inflated (with
// the per-row prediction undone). Output goes through the free-space guard in
// pieces of at most 4096 bytes, gathered into a block of up to 1 MiB that the
// engine's write queue takes over; besides it, at most one row is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/PendingAppends.h"
#include "platform/Files.h"

namespace belvix {

class LayerIo;
class PackBitsReader;

struct PlaneShape {
    int64_t rows = 0;
    int64_t rowBytes = 0;  // columns x depth / 8, rounded up for depth 1
    int depth = 8;
    int64_t bytes() const;  // rows x rowBytes, saturating
};

// Bytes per row of a plane of `columns` at `depth` bits per sample.
int64_t rowBytesFor(int64_t columns, int depth);

// a x b for sizes taken from damaged fields: 0 for a non-positive factor,
// INT64_MAX where the product would overflow.
inline int64_t saturatingProduct(int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return 0;
    if (a > INT64_MAX / b) return INT64_MAX;
    return a * b;
}

// a + b for sizes: INT64_MAX where the sum would overflow (both non-negative).
inline int64_t saturatingSum(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

// a + b for byte counts: UINT64_MAX where the sum would overflow.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The row byte-count table of a PackBits plane (`width` bytes a count), to
// check its decoding against: `matched` tells whether every row's runs gave
// exactly the row and ended where the table says the row ends, the last one
// where the coded data end. Such a plane's stored bytes decode to it as they
// stand, row by row as counted.
struct RowTableCheck {
    int64_t table = 0;
    int width = 2;
    bool matched = false;
};

class ChannelWriter {
public:
    ChannelWriter(LayerIo& io, AppendHandle& output);
    ~ChannelWriter() { flush(); }

    // `coded` is the range of coded rows (the row byte-count table already
    // skipped). Each row is decoded until it holds its bytes; a run that
    // overflows its row is cut there. Answers the bytes written.
    // With `check`, the rows are checked against their row table as well.
    int64_t writeRunLengthPlane(int64_t codedStart, int64_t codedLength, const PlaneShape& shape,
                                RowTableCheck* check = nullptr);
    // The same plane `copies` times over (a mask document holds its plane
    // thrice), as one stream of pieces. It is decoded once; the further
    // copies are read back from the document at `documentPath`, which the
    // output handle writes, and reach the guard in the same pieces as a
    // decoding would give them. Answers the bytes of the first copy.
    int64_t writeRunLengthPlane(int64_t codedStart, int64_t codedLength, const PlaneShape& shape, int copies,
                                const std::string& documentPath, RowTableCheck* check = nullptr);
    // `compressed` is the zlib stream after the compression field.
    void writeZipPlane(int64_t compressedStart, int64_t compressedLength, const PlaneShape& shape, bool prediction);
    // Raw bytes, written through the same guarded buffer.
    void writeRaw(const uint8_t* bytes, size_t count) { put(bytes, count); }
    // The bytes [offset, offset + count) of `input`, written as writeRaw
    // would write them (the same pieces), but read straight into the
    // buffer. Answers how many the file held.
    int64_t writeFromFile(const ReadHandle& input, int64_t offset, int64_t count);
    // Decodes up to `count` bytes from `reader` straight into the buffer
    // (the last run cut there); answers how many were decoded.
    int64_t writeDecoded(PackBitsReader& reader, int64_t count);
    // Writes everything so far (what the guard allows of it).
    void flush();

private:
    // Closes the open piece: it becomes one guarded write of the block.
    void endPiece();
    // Passes the block of pieces to the engine's write queue.
    void handOver();
    // Room for `count` more bytes of the open piece, at the block's end.
    uint8_t* extendPiece(size_t count);
    void put(const uint8_t* bytes, size_t count);
    // Hands the whole pieces to the write queue and has them written; the
    // open piece stays in the block.
    void writeWholePieces();
    // Fills the rest of a plane whose data ran out with zeros, so that the
    // planes after it stay in place; only as far as the coded bytes could
    // ever have described (no filling the disk from a damaged size).
    // Answers the bytes added.
    int64_t padPlane(int64_t written, const PlaneShape& shape, int64_t codedLength, int64_t maxRatio);

    static constexpr size_t kPieceSize = 4096;

    LayerIo& io_;
    AppendHandle& output_;
    // Whole pieces, then the open piece (its last pieceFill_ bytes).
    WriteBlock block_;
    size_t pieceFill_ = 0;
    int64_t streamed_ = 0;  // bytes put or decoded so far
};

}  // namespace belvix
