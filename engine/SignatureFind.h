// The inner search of the signature scans: the first position in a buffer
// where a four-byte signature starts, followed by bytes a test accepts.
// memchr finds the candidates for the first byte, which is far quicker than
// comparing at every position: in image data the byte is rare.
#pragma once

#include <cstdint>
#include <cstring>

namespace belvix {

// Lowest i with i + patternLength <= length, bytes[i..i+4) == signature and
// tailMatches(bytes + i + 4); -1 when there is none. `patternLength` counts
// the signature and the tail the test reads.
template <typename TailTest>
int64_t findSignature(const uint8_t* bytes, int64_t length, const char (&signature)[5], int64_t patternLength,
                      TailTest tailMatches) {
    const int64_t lastStart = length - patternLength;  // candidates start at or before it
    int64_t i = 0;
    while (i <= lastStart) {
        const void* hit = std::memchr(bytes + i, signature[0], static_cast<size_t>(lastStart - i + 1));
        if (hit == nullptr) return -1;
        i = static_cast<const uint8_t*>(hit) - bytes;
        if (std::memcmp(bytes + i, signature, 4) == 0 && tailMatches(bytes + i + 4)) return i;
        ++i;
    }
    return -1;
}

}  // namespace belvix
