#include "engine/PackBits.h"

#include <algorithm>
#include <cstring>

namespace belvix {

namespace {
constexpr int64_t kReadBlock = 4096;
}

PackBitsReader::PackBitsReader(const ReadHandle& input, int64_t start, int64_t end)
    : input_(input), position_(start), end_(std::max(start, end)) {}

bool PackBitsReader::fill() {
    if (bufferPos_ < buffer_.size()) return true;
    const int64_t fileOffset = position_;
    if (fileOffset >= end_) return false;
    buffer_ = input_.readAt(fileOffset, std::min(kReadBlock, end_ - fileOffset));
    bufferPos_ = 0;
    if (buffer_.empty()) {
        end_ = position_;  // the file ends before the range does
        return false;
    }
    return true;
}

int PackBitsReader::take(uint8_t* out, int count) {
    int taken = 0;
    while (taken < count && fill()) {
        const int chunk = static_cast<int>(std::min<size_t>(count - taken, buffer_.size() - bufferPos_));
        if (out) std::memcpy(out + taken, buffer_.data() + bufferPos_, static_cast<size_t>(chunk));
        bufferPos_ += static_cast<size_t>(chunk);
        position_ += chunk;
        taken += chunk;
    }
    return taken;
}

int PackBitsReader::nextRun(uint8_t* out) {
    uint8_t headerByte;
    if (take(&headerByte, 1) != 1) return -1;
    const int8_t n = static_cast<int8_t>(headerByte);
    if (n >= 0) return take(out, n + 1);
    if (n == -128) return 0;
    uint8_t value;
    if (take(&value, 1) != 1) return 0;
    const int count = 1 - n;
    std::memset(out, value, static_cast<size_t>(count));
    return count;
}

}  // namespace belvix
