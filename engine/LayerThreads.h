// How many threads write one document's layers when the caller does not say:
// the cores it may run on, at most 8 (beyond that the page cache and the disk, not the
// decoding, set the pace), shared among the documents repaired at once.
#pragma once

#include <algorithm>

#include "platform/Cores.h"

namespace belvix {

inline unsigned defaultLayerThreads(unsigned documentsAtOnce) {
    constexpr unsigned kMostThreads = 8;
    const unsigned cores = usableCores();
    return std::max(1u, std::min(kMostThreads, cores / std::max(1u, documentsAtOnce)));
}

}  // namespace belvix
