// The filter-mask block "8BIMFMsk", whose end normally closes the layer and
// mask information section.
#include "engine/Repair.h"

#include <cstring>

namespace belvix {

namespace {
bool isFilterMaskKey(const uint8_t* key) { return std::memcmp(key, "FMsk", 4) == 0; }
}  // namespace

int64_t Repair::search_8BIMFMsk(int64_t start, int64_t length) {
    return windowedScan(start, length, 4, isFilterMaskKey, true);
}

}  // namespace belvix
