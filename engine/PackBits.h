// A bounded PackBits (Apple run-length) decoder over a byte range of a file.
// A run starts with a header byte n taken as int8_t: 0..127 copies the next
// n + 1 bytes, -127..-1 repeats the next byte 1 - n times, -128 is a no-op.
// A run cut off by the end of the range yields only the bytes present.
//
// The decoder reads the file through the handle's read-ahead buffer without
// copying it, and hands out decoded bytes in pieces of any size: a run may
// continue from one call to the next, or be dropped where its row ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Files.h"

namespace belvix {

class PackBitsReader {
public:
    PackBitsReader(const ReadHandle& input, int64_t start, int64_t end);

    // Decodes up to `count` bytes into `out`, continuing the current run
    // first; answers how many it produced. Fewer than `count` only when the
    // range is exhausted. The bytes of `out` past those produced (up to
    // `count`) may be written over.
    int64_t read(uint8_t* out, int64_t count);
    // Decodes up to `count` bytes as read() does, without writing them
    // anywhere: answers how many read() would have produced.
    int64_t skip(int64_t count);
    // Drops what is left of the current run (a run that overflows its row
    // is cut there; its bytes are still consumed).
    void dropRun();
    // True once the range holds no further run.
    bool exhausted() const { return exhausted_; }
    // Where the next run starts, when no run is under way.
    int64_t position() const { return position_; }
    bool runUnderWay() const { return literalLeft_ > 0 || repeatLeft_ > 0; }
    // Passes over no-op runs (header -128) before `upTo`, between runs; the
    // next read would pass over them all the same.
    void skipNoOps(int64_t upTo);

private:
    // Makes input bytes available at position_; false at the end.
    bool fill();
    bool nextByte(uint8_t& byte);
    // Starts the next run; false at the end of the range.
    bool startRun();
    // Decodes whole runs that lie in the view and fit in `count` bytes;
    // answers how many bytes it produced (none when no run fits).
    template <bool kWrite>
    int64_t decodeInView(uint8_t* out, int64_t count);
    // read() and skip(): `kWrite` false decodes without writing.
    template <bool kWrite>
    int64_t decode(uint8_t* out, int64_t count);

    const ReadHandle& input_;
    int64_t position_, end_;
    const uint8_t* data_ = nullptr;  // the view of the input at dataStart_
    int64_t dataStart_ = 0, dataLength_ = 0;
    uint64_t viewGeneration_ = 0;
    // The current run: literal bytes still to copy, or a repeat.
    int64_t literalLeft_ = 0;
    int64_t repeatLeft_ = 0;
    uint8_t repeatValue_ = 0;
    bool exhausted_ = false;
};

// Decodes one PackBits row held in memory, bytes [in, in + size), into
// `out`: at most `count` bytes, the same runs as PackBitsReader; answers how
// many it produced. A run cut off by the end of the bytes yields only the
// bytes present; a run past `count` is cut there.
size_t packBitsDecodeRow(const uint8_t* in, size_t size, uint8_t* out, size_t count);

// Appends the PackBits coding of one row of `count` bytes to `out`: runs of
// three or more equal bytes as repeats, the rest as literals (at most 128
// bytes each).
void packBitsEncode(const uint8_t* row, size_t count, std::vector<uint8_t>& out);
// The most bytes packBitsEncode can give for `count` bytes.
inline size_t packBitsBound(size_t count) { return count + (count + 127) / 128; }

}  // namespace belvix
