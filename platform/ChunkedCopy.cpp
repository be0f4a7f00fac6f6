/*
 * Walks the file from offset 0 in fixed steps and leaves the judgement of short or long reads to
 * the taker.
 */
#include "platform/ChunkedCopy.h"

#include <algorithm>

namespace belvix {

ChunkedCopy copyInChunks(const ReadHandle& input, int64_t size, const std::function<bool()>& stopped,
                         const ChunkTaker& take) {
    uint8_t buffer[kCopyChunk];
    for (int64_t offset = 0; offset < size; offset += kCopyChunk) {
        if (stopped()) return ChunkedCopy::Stopped;
        const int64_t expected = std::min(kCopyChunk, size - offset);
        // Asks for a full chunk even at the tail, so that growth shows: at size 2500 the third
        // chunk expects 452 bytes but may get 1024.
        const int64_t got = input.readAt(offset, buffer, kCopyChunk);
        if (!take(buffer, got, expected)) return ChunkedCopy::Refused;
    }
    return ChunkedCopy::Done;
}

}  // namespace belvix
