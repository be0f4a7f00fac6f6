// Guarded appends, coalesced. Every write of the engine's copy and decode
// loops is guarded: it goes ahead only while the work folder's volume has
// more free bytes than it needs. Asking the file system before each
// kilobyte, and writing each kilobyte on its own, costs more than the copy
// itself on a large document, so the writes are queued here and written to
// the file in one piece; the free space is asked once for the queue.
//
// The answer decides each queued write as the write-by-write guard would
// have: with F bytes free before the first of them, write i goes ahead when
// what F leaves after the writes before it is still greater than its size.
// The volume hands out space in units (a page, a block): a file of z bytes
// takes z rounded up to the unit, so the writes before i have taken the
// units the file grew by, not their byte count. The first refused write and
// all after it are dropped, so a file cut short by a full disk ends where
// one of its writes ended.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Files.h"

namespace belvix {

// A byte vector whose resize leaves the new bytes as they are: they are
// written over at once, so zeroing them first would cost a pass for nothing.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using ByteBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// Consecutive writes to one file: their bytes and the size of each.
struct WriteBlock {
    ByteBuffer bytes;
    std::vector<uint32_t> writes;
    bool empty() const { return writes.empty(); }
    void clear() {
        bytes.clear();
        writes.clear();
    }
};

// The guard's rule for one write: what `freeSpace` (asked before the first
// of the queued writes to a file of `fileSize` bytes) leaves once the
// writes queued before it (`before` bytes) have grown the file, counted in
// whole units of `unit` bytes. The write goes ahead when that is more than
// its size.
uint64_t spaceLeftAfter(uint64_t freeSpace, uint64_t unit, uint64_t fileSize, uint64_t before);

class PendingAppends {
public:
    static constexpr size_t kCapacity = 1 << 20;     // bytes queued before a flush is due
    static constexpr size_t kMaxWrites = 8192;       // writes queued before a flush is due

    bool empty() const { return block_.empty(); }
    uint64_t bytes() const { return block_.bytes.size(); }
    // True when `target` is another file than the queued writes go to.
    bool isOtherFile(const AppendHandle& target) const { return !empty() && !(target.fileId() == targetId_); }
    // Queues one write; the queue must be empty or hold writes to the same
    // file. Answers true when the queue is full and must be flushed.
    bool add(const AppendHandle& target, const uint8_t* bytes, size_t count);
    // Takes over a block of writes without copying it (`block` is handed
    // the queue's empty storage in exchange); the queue must be empty.
    // Answers true when the queue is full and must be flushed.
    bool adopt(const AppendHandle& target, WriteBlock& block);
    bool full() const { return block_.bytes.size() >= kCapacity || block_.writes.size() >= kMaxWrites; }

    struct Outcome {
        bool allWritten = true;   // false: a write was refused or the file refused bytes
        bool refused = false;     // the free space did not allow every write
        uint64_t freeBefore = 0;  // free bytes left before the refused write
        uint64_t refusedSize = 0; // bytes of the refused write
    };
    // Writes the queued writes that `freeSpace` allows, in one piece, and
    // empties the queue. Should the file take fewer bytes than were allowed
    // (a disk filled by someone else meanwhile), it is cut back to the end
    // of the last whole write. Writes to a handle that is not open are
    // decided but go nowhere.
    // `unit` is the volume's allocation unit (1: space counted in bytes).
    Outcome flush(uint64_t freeSpace, uint64_t unit = 1);
    void clear();

private:
    AppendHandle target_;  // a duplicate: valid whatever becomes of the caller's handle
    AppendHandle::FileId targetId_;
    WriteBlock block_;
};

}  // namespace belvix
