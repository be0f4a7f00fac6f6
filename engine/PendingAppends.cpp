#include "engine/PendingAppends.h"

namespace belvix {

bool PendingAppends::add(const AppendHandle& target, const uint8_t* bytes, size_t count) {
    if (empty()) {
        target_ = target.duplicate();
        targetId_ = target.fileId();
        bytes_.reserve(kCapacity);
    }
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    writes_.push_back(static_cast<uint32_t>(count));
    return bytes_.size() >= kCapacity || writes_.size() >= kMaxWrites;
}

PendingAppends::Outcome PendingAppends::flush(uint64_t freeSpace) {
    Outcome outcome;
    if (empty()) return outcome;

    // The allowed writes: those that end while the total stays below the
    // free space.
    uint64_t allowed = 0;
    std::vector<uint64_t> ends;
    ends.reserve(writes_.size());
    for (uint32_t size : writes_) {
        if (!(freeSpace - allowed > size)) {  // allowed < freeSpace holds here
            outcome.refused = true;
            outcome.allWritten = false;
            outcome.freeBefore = freeSpace - allowed;
            break;
        }
        allowed += size;
        ends.push_back(allowed);
    }

    if (allowed > 0) {
        const int64_t start = target_.size();
        const int64_t written = target_.appendCounted(bytes_.data(), static_cast<int64_t>(allowed));
        if (written != static_cast<int64_t>(allowed)) {
            outcome.allWritten = false;
            uint64_t whole = 0;
            for (uint64_t end : ends) {
                if (end > static_cast<uint64_t>(written)) break;
                whole = end;
            }
            target_.truncate(start + static_cast<int64_t>(whole));
        }
    }
    clear();
    return outcome;
}

void PendingAppends::clear() {
    bytes_.clear();
    writes_.clear();
    target_.close();
}

}  // namespace belvix
