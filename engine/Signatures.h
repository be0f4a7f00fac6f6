// The signatures the stages look for and how they are found: the tests of
// the bytes that follow "8BIM" (or "8BPS") in each, the inner search of a
// buffer or a file, and the windows of the windowed scans.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/PsdFormat.h"
#include "platform/Files.h"

namespace belvix::signatures {

// All blend-mode keys of the format, Darken ("dark") included. The opacity
// byte after the key is not tested: any opacity is an ordinary layer.
inline constexpr char kBlendModeKeys[][5] = {
    "norm", "mul ", "lum ", "pLit", "over", "scrn", "hMix", "lddg", "sLit", "vLit",
    "idiv", "colr", "hue ", "lgCl", "pass", "sat ", "diss", "diff", "div ", "hLit",
    "lite", "smud", "fdiv", "fsub", "dkCl", "lbrn", "lLit", "dark",
};

// "8BIM" + a blend-mode key: a layer record's blend signature.
inline bool isBlendModeKey(const uint8_t* key) {
    for (const char* candidate : kBlendModeKeys)
        if (std::memcmp(key, candidate, 4) == 0) return true;
    return false;
}

// "8BIM" + "FMsk": the filter-mask block.
inline bool isFilterMaskKey(const uint8_t* key) { return psd::hasSignature(key, psd::kFilterMaskKey); }

// "8BPS" + version 1 or 2: a whole document embedded in this one.
inline bool isDocumentVersion(const uint8_t* tail) { return tail[0] == 0 && (tail[1] == 1 || tail[1] == 2); }

}  // namespace belvix::signatures

namespace belvix {

// The first position p in [from, to) where p[0] == first and p[1] == second;
// `to` when there is none. The byte at `to` is read too: it must lie in the
// buffer. Every signature starts with "8B", and in image data the pair is
// rare where "8" alone is not (noise has one in every 256 bytes): 32
// positions are tested at a time, and only a block holding the pair is
// looked at byte by byte.
inline const uint8_t* findBytePair(const uint8_t* from, const uint8_t* to, uint8_t first, uint8_t second) {
    using Bytes16 = uint8_t __attribute__((vector_size(16)));
    using Lanes64 = uint64_t __attribute__((vector_size(16)));
    constexpr int64_t kBlock = 32;
    const auto load = [](const uint8_t* p) {
        Bytes16 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const uint8_t* p = from;
    while (to - p >= kBlock) {
        const auto pairs = ((load(p) == first) & (load(p + 1) == second)) |
                           ((load(p + 16) == first) & (load(p + 17) == second));
        const Lanes64 lanes = reinterpret_cast<Lanes64>(pairs);
        if ((lanes[0] | lanes[1]) != 0) break;
        p += kBlock;
    }
    for (; p < to; ++p)
        if (p[0] == first && p[1] == second) return p;
    return to;
}

// The inner search of the signature scans: the first position in a buffer
// where a four-byte signature starts, followed by bytes a test accepts.
// Candidates are found by the signature's first two bytes.
//
// Lowest i with i + patternLength <= length, bytes[i..i+4) == signature and
// tailMatches(bytes + i + 4); -1 when there is none. `patternLength` counts
// the signature and the tail the test reads.
template <typename TailTest>
int64_t findSignature(const uint8_t* bytes, int64_t length, const char (&signature)[5], int64_t patternLength,
                      TailTest tailMatches) {
    const int64_t lastStart = length - patternLength;  // candidates start at or before it
    if (lastStart < 0) return -1;
    const uint8_t* const end = bytes + lastStart + 1;  // read by the pair test: patternLength is at least 4
    const auto first = static_cast<uint8_t>(signature[0]), second = static_cast<uint8_t>(signature[1]);
    for (const uint8_t* p = bytes; (p = findBytePair(p, end, first, second)) != end; ++p)
        if (std::memcmp(p, signature, 4) == 0 && tailMatches(p + 4)) return p - bytes;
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

// How many windows of `step` bytes a scan of `length` bytes reads: the
// length divided toward zero, plus one when the division leaves a remainder
// of either sign. So 0 gives 0, 1..step gives 1, -1..-(step-1) gives 1, and
// -step gives -1 (nothing is scanned).
inline int64_t windowCount(int64_t length, int64_t step) {
    return length / step + (length % step != 0 ? 1 : 0);
}

// The bytes `windows` (at least one) windows of `size` bytes, `step` apart
// from `start`, cover together, when consecutive windows overlap by more
// than the pattern looked for: from the first window that lies in the file
// (one before offset 0 reads nothing) to the end of the last.
struct WindowRange {
    int64_t from, to;
};
inline WindowRange windowRange(int64_t start, int64_t windows, int64_t step, int64_t size) {
    int64_t from = start;
    if (from < 0) from += (-from + step - 1) / step * step;
    return {from, start + (windows - 1) * step + size};
}

}  // namespace belvix
