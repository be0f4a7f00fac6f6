// Copying a salvaged file a chunk at a time, the way both front ends save:
// memory stays one chunk whatever the file's size, and a stop asked for
// during a copy is heeded before the next chunk.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Files.h"

namespace belvix {

constexpr int64_t kCopyChunk = 1024;

enum class ChunkedCopy { Done, Stopped, Refused };

// Takes the bytes a chunk holds: `got` read of the `expected` (fewer when the
// file ends early, more when it grew since its size was taken). False ends
// the copy.
using ChunkTaker = std::function<bool(const uint8_t* bytes, int64_t got, int64_t expected)>;

// Reads bytes [0, size) of `input` in chunks of kCopyChunk and hands each to
// `take`, asking `stopped` before each chunk. Stopped when it said yes,
// Refused when `take` returned false, Done otherwise.
ChunkedCopy copyInChunks(const ReadHandle& input, int64_t size, const std::function<bool()>& stopped,
                         const ChunkTaker& take);

}  // namespace belvix
