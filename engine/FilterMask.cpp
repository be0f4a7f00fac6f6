// The filter-mask block "8BIMFMsk", whose end normally closes the layer and
// mask information section.
#include "engine/Repair.h"

#include "engine/Signatures.h"

namespace belvix {

int64_t Repair::search_8BIMFMsk(int64_t start, int64_t length) {
    return windowedScan(start, length, 4, signatures::isFilterMaskKey, true, IndexedSignature::FilterMask);
}

}  // namespace belvix
