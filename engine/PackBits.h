// A bounded PackBits (Apple run-length) decoder over a byte range of a file.
// A run starts with a header byte n taken as int8_t: 0..127 copies the next
// n + 1 bytes, -127..-1 repeats the next byte 1 - n times, -128 is a no-op.
// A run cut off by the end of the range yields only the bytes present.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Files.h"

namespace belvix {

class PackBitsReader {
public:
    static constexpr int kMaxRunOutput = 128;

    PackBitsReader(const ReadHandle& input, int64_t start, int64_t end);

    // Decodes the next run into `out` (room for kMaxRunOutput bytes) and
    // answers how many bytes it produced; -1 when the range is exhausted.
    int nextRun(uint8_t* out);

private:
    bool fill();  // makes at least one byte available; false at the end
    int take(uint8_t* out, int count);

    const ReadHandle& input_;
    int64_t position_, end_;
    std::vector<uint8_t> buffer_;
    size_t bufferPos_ = 0;
};

}  // namespace belvix
