// The inner search of the signature scans: the first position in a buffer
// where a four-byte signature starts, followed by bytes a test accepts.
// memchr finds the candidates for the first byte, which is far quicker than
// comparing at every position: in image data the byte is rare.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Files.h"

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

// The same over the bytes [from, to) of a file, read without copies in
// spans that overlap by the pattern's length, so that a signature across a
// seam is found too. The file's end ends the search. -1 when nothing.
template <typename TailTest>
int64_t findSignatureInFile(const ReadHandle& input, int64_t from, int64_t to, const char (&signature)[5],
                            int64_t patternLength, TailTest tailMatches) {
    constexpr int64_t kSpan = ReadHandle::kMaxView;
    for (int64_t s = std::max<int64_t>(from, 0); to - s >= patternLength;) {
        int64_t got = 0;
        const uint8_t* bytes = input.view(s, std::min(kSpan, to - s), got, patternLength);
        if (got < patternLength) return -1;
        if (const int64_t at = findSignature(bytes, got, signature, patternLength, tailMatches); at >= 0) return s + at;
        s += got - patternLength + 1;
    }
    return -1;
}

}  // namespace belvix
