// The layer stage: locate the filter-mask block, the layer records and the
// end of the records by their signatures, hand each record to the layer
// document writer, and settle where the image data section begins.
#include "engine/Repair.h"

#include "platform/Log.h"

namespace belvix {

void Repair::layerAndMaskImage() {
    sizeOFLayerAndMask = readLengthAt(layerAndMaskOffset);
    const int64_t storedEnd = layerAndMaskOffset + sizeOFLayerAndMask + 4;  // E
    const int64_t size = files::size(filePath);                              // S
    const int64_t filterMask = search_8BIMFMsk(26, size - 26);              // F

    const uint8_t colourMode = fileHeaderInformation[25];
    if (colourMode == 2 || colourMode == 7) {
        // Indexed and multichannel documents: no layer records are searched.
        mainImageOffset = filterMask != 0 ? filterMask + 12 + readLengthAt(filterMask + 8) : storedEnd;
        reportProgressAt(static_cast<double>(mainImageOffset));
        logLine("%llu", static_cast<unsigned long long>(mainImageOffset));
        return;
    }

    layer_counter = 0;
    noOfLayer = countAndFindOffsetOf8BIMnorm(26, size - 26);
    logLine("%lld", static_cast<long long>(noOfLayer));

    if (noOfLayer > 0) {
        // The channel data of the first layer follow the last block of the
        // last record; without a confirmed block, the record's own length.
        const int64_t lastRecord = offset8BIMnorm[noOfLayer - 1];  // R
        const int64_t start = lastRecord + 8;
        const int64_t end = filterMask != 0 ? filterMask - 1 : storedEnd - 1;
        findLast8BIM(start, end - start);
        if (last8BIMOffset != 0) layerStart = last8BIMOffset + 12 + readLengthAt(last8BIMOffset + 8);
        else layerStart = lastRecord + 16 + readLengthAt(lastRecord + 12);
        reportProgressAt(static_cast<double>(layerStart));

        for (int64_t i = 0; i < noOfLayer; ++i) {
            if (aborted()) break;
            if (stopRequestedAfterPause()) break;
            imageOfLayer(offset8BIMnorm[i]);
        }
    }

    if (filterMask != 0) {
        const int64_t filterMaskEnd = filterMask + 12 + readLengthAt(filterMask + 8);  // C
        mainImageOffset = (filterMaskEnd == storedEnd || compressionCodeAt(filterMaskEnd, false)) ? filterMaskEnd : storedEnd;
    } else {
        mainImageOffset = storedEnd;
    }
    reportProgressAt(static_cast<double>(mainImageOffset));
    logLine("%llu", static_cast<unsigned long long>(mainImageOffset));
}

}  // namespace belvix
