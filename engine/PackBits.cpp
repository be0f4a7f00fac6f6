#include "engine/PackBits.h"

#include <algorithm>
#include <cstring>

namespace belvix {

PackBitsReader::PackBitsReader(const ReadHandle& input, int64_t start, int64_t end)
    : input_(input), position_(start), end_(std::max(start, end)) {}

bool PackBitsReader::fill() {
    // The view stays valid until the handle refills its buffer.
    const bool inView = data_ != nullptr && viewGeneration_ == input_.refills() && position_ >= dataStart_ &&
                        position_ < dataStart_ + dataLength_;
    if (inView) return true;
    if (position_ >= end_) return false;
    data_ = input_.view(position_, end_ - position_, dataLength_);
    dataStart_ = position_;
    viewGeneration_ = input_.refills();
    if (dataLength_ <= 0) {
        data_ = nullptr;
        end_ = position_;  // the file ends before the range does
        return false;
    }
    return true;
}

bool PackBitsReader::nextByte(uint8_t& byte) {
    if (!fill()) return false;
    byte = data_[position_ - dataStart_];
    ++position_;
    return true;
}

bool PackBitsReader::startRun() {
    uint8_t header;
    if (!nextByte(header)) return false;
    const int8_t n = static_cast<int8_t>(header);
    if (n >= 0) {
        literalLeft_ = n + 1;
    } else if (n != -128) {
        uint8_t value;
        if (!nextByte(value)) return false;
        repeatValue_ = value;
        repeatLeft_ = 1 - n;
    }
    return true;
}

template <bool kWrite>
int64_t PackBitsReader::decodeInView(uint8_t* out, int64_t count) {
    // Runs whose header, value and literal bytes all lie in the view are
    // decoded here without the per-run checks of read(); the first run that
    // could reach past the view, and a run cut by `count`, are left to it.
    constexpr int64_t kLongestRun = 1 + 128;  // a header and 128 literal bytes
    constexpr int64_t kBlock = 16;
    const uint8_t* p = data_ + (position_ - dataStart_);
    const uint8_t* const end = data_ + dataLength_;
    int64_t done = 0;
    while (end - p >= kLongestRun && done < count) {
        const int8_t n = static_cast<int8_t>(p[0]);
        if (n >= 0) {
            const int64_t length = n + 1;
            if (length > count - done) break;
            if constexpr (kWrite) {
                // A literal is copied as one block of a fixed size (kBlock,
                // or the longest a run can be) when the room allows: the
                // bytes past it are written over by the runs that follow
                // (or lie past what is answered), and a copy of a fixed
                // size costs a few moves where one of any size costs a call.
                if (length <= kBlock && count - done >= kBlock) std::memcpy(out + done, p + 1, static_cast<size_t>(kBlock));
                else if (count - done >= kLongestRun - 1) std::memcpy(out + done, p + 1, static_cast<size_t>(kLongestRun - 1));
                else std::memcpy(out + done, p + 1, static_cast<size_t>(length));
            }
            p += 1 + length;
            done += length;
        } else if (n != -128) {
            const int64_t length = 1 - n;
            if (length > count - done) break;
            if constexpr (kWrite) {
                if (length <= kBlock && count - done >= kBlock) std::memset(out + done, p[1], static_cast<size_t>(kBlock));
                else if (count - done >= kLongestRun - 1) std::memset(out + done, p[1], static_cast<size_t>(kLongestRun - 1));
                else std::memset(out + done, p[1], static_cast<size_t>(length));
            }
            p += 2;
            done += length;
        } else {
            p += 1;
        }
    }
    position_ = dataStart_ + (p - data_);
    return done;
}

template <bool kWrite>
int64_t PackBitsReader::decode(uint8_t* out, int64_t count) {
    int64_t produced = 0;
    while (produced < count && !exhausted_) {
        if (literalLeft_ == 0 && repeatLeft_ == 0 && fill()) {
            produced += decodeInView<kWrite>(kWrite ? out + produced : nullptr, count - produced);
            if (produced == count) break;
        }
        if (literalLeft_ > 0) {
            if (!fill()) {
                exhausted_ = true;
                break;
            }
            const int64_t available = dataStart_ + dataLength_ - position_;
            const int64_t n = std::min({literalLeft_, count - produced, available});
            if constexpr (kWrite) std::memcpy(out + produced, data_ + (position_ - dataStart_), static_cast<size_t>(n));
            position_ += n;
            literalLeft_ -= n;
            produced += n;
        } else if (repeatLeft_ > 0) {
            const int64_t n = std::min(repeatLeft_, count - produced);
            if constexpr (kWrite) std::memset(out + produced, repeatValue_, static_cast<size_t>(n));
            repeatLeft_ -= n;
            produced += n;
        } else if (fill() && dataStart_ + dataLength_ - position_ >= 2) {
            // The common case: the run's header (and value) lie in the view.
            const uint8_t* p = data_ + (position_ - dataStart_);
            const int8_t n = static_cast<int8_t>(p[0]);
            if (n >= 0) {
                literalLeft_ = n + 1;
                position_ += 1;
            } else if (n == -128) {
                position_ += 1;
            } else {
                repeatValue_ = p[1];
                repeatLeft_ = 1 - n;
                position_ += 2;
            }
        } else if (!startRun()) {
            exhausted_ = true;
        }
    }
    return produced;
}

int64_t PackBitsReader::read(uint8_t* out, int64_t count) { return decode<true>(out, count); }

int64_t PackBitsReader::skip(int64_t count) { return decode<false>(nullptr, count); }

void PackBitsReader::dropRun() {
    repeatLeft_ = 0;
    // The rest of a literal is skipped in the input (as far as it goes).
    position_ = std::min(position_ + literalLeft_, end_);
    literalLeft_ = 0;
}

size_t packBitsDecodeRow(const uint8_t* in, size_t size, uint8_t* out, size_t count) {
    size_t p = 0, written = 0;
    while (p < size && written < count) {
        const int n = static_cast<int8_t>(in[p++]);
        if (n >= 0) {
            const size_t take = std::min({static_cast<size_t>(n) + 1, size - p, count - written});
            std::memcpy(out + written, in + p, take);
            written += take;
            p += static_cast<size_t>(n) + 1;
        } else if (n != -128) {
            if (p >= size) break;
            const size_t take = std::min(static_cast<size_t>(1 - n), count - written);
            std::memset(out + written, in[p++], take);
            written += take;
        }
    }
    return written;
}

void PackBitsReader::skipNoOps(int64_t upTo) {
    if (runUnderWay()) return;
    constexpr uint8_t kNoOp = 0x80;
    while (position_ < std::min(upTo, end_) && fill() && data_[position_ - dataStart_] == kNoOp) ++position_;
}

void packBitsEncode(const uint8_t* row, size_t count, std::vector<uint8_t>& out) {
    constexpr size_t kMaxRun = 128;
    auto repeatAt = [&](size_t i) {
        size_t n = 1;
        while (i + n < count && n < kMaxRun && row[i + n] == row[i]) ++n;
        return n;
    };
    size_t i = 0;
    while (i < count) {
        const size_t run = repeatAt(i);
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(run))));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        const size_t start = i;
        while (i < count && i - start < kMaxRun && repeatAt(i) < 3) ++i;
        const size_t literal = i - start;
        out.push_back(static_cast<uint8_t>(literal - 1));
        out.insert(out.end(), row + start, row + i);
    }
}

}  // namespace belvix
