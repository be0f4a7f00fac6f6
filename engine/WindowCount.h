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

}  // namespace belvix
