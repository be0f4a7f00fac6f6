// How many windows of `step` bytes a scan of `length` bytes reads: the
// length divided toward zero, plus one when the division leaves a remainder
// of either sign. So 0 gives 0, 1..step gives 1, -1..-(step-1) gives 1, and
// -step gives -1 (nothing is scanned).
#pragma once

#include <cstdint>

namespace belvix {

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
