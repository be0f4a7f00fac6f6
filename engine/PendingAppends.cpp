#include "engine/PendingAppends.h"

namespace belvix {

uint64_t spaceLeftAfter(uint64_t freeSpace, uint64_t unit, uint64_t fileSize, uint64_t before) {
    if (unit == 0) unit = 1;
    const auto unitsFor = [unit](uint64_t bytes) { return bytes / unit + (bytes % unit != 0 ? 1 : 0); };
    const uint64_t taken = (unitsFor(fileSize + before) - unitsFor(fileSize)) * unit;
    return taken < freeSpace ? freeSpace - taken : 0;
}

bool PendingAppends::add(const AppendHandle& target, const uint8_t* bytes, size_t count) {
    if (empty()) {
        target_ = target.duplicate();
        targetId_ = target.fileId();
        block_.bytes.reserve(kCapacity);
    }
    block_.bytes.insert(block_.bytes.end(), bytes, bytes + count);
    block_.writes.push_back(static_cast<uint32_t>(count));
    return full();
}

bool PendingAppends::adopt(const AppendHandle& target, WriteBlock& block) {
    if (block.empty()) return full();
    if (!empty()) {  // not expected; kept correct all the same
        for (size_t i = 0, at = 0; i < block.writes.size(); at += block.writes[i], ++i)
            add(target, block.bytes.data() + at, block.writes[i]);
        block.clear();
        return full();
    }
    target_ = target.duplicate();
    targetId_ = target.fileId();
    std::swap(block_, block);
    block.clear();
    return full();
}

PendingAppends::Outcome PendingAppends::flush(uint64_t freeSpace, uint64_t unit) {
    Outcome outcome;
    if (empty()) return outcome;
    if (unit == 0) unit = 1;

    // The allowed writes: each needs more room than the file's growth so far
    // has left, counted in whole units.
    const int64_t start = target_.size();
    uint64_t allowed = 0;
    std::vector<uint64_t> ends;
    ends.reserve(block_.writes.size());
    for (uint32_t size : block_.writes) {
        const uint64_t left = spaceLeftAfter(freeSpace, unit, static_cast<uint64_t>(start), allowed);
        if (!(left > size)) {
            outcome.refused = true;
            outcome.allWritten = false;
            outcome.freeBefore = left;
            outcome.refusedSize = size;
            break;
        }
        allowed += size;
        ends.push_back(allowed);
    }

    // Writes to a file that could not be opened (its creation failed) go
    // nowhere, as appends to it always have; the guard has still decided.
    if (allowed > 0 && target_.isOpen()) {
        const int64_t written = target_.appendCounted(block_.bytes.data(), static_cast<int64_t>(allowed));
        if (written != static_cast<int64_t>(allowed)) {
            outcome.allWritten = false;
            uint64_t whole = 0;
            for (uint64_t end : ends) {
                if (end > static_cast<uint64_t>(written)) break;
                whole = end;
            }
            // A file that cannot be cut back keeps part of a write; the run
            // is aborted either way, and its results are not kept.
            (void)target_.truncate(start + static_cast<int64_t>(whole));
        }
    }
    clear();
    return outcome;
}

void PendingAppends::clear() {
    block_.clear();
    target_.close();
}

}  // namespace belvix
