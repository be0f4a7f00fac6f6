// The layer stage: locate the filter-mask block, the layer records and the
// end of the records by their signatures, hand each record to the layer
// document writer, and settle where the image data section begins.
#include "engine/Repair.h"

#include "engine/PsdFormat.h"
#include "platform/Log.h"

namespace belvix {

void Repair::layerAndMaskImage() {
    sizeOFLayerAndMask = readLengthAt(layerAndMaskOffset);
    const int64_t storedEnd = layerAndMaskOffset + sizeOFLayerAndMask + psd::kShortLengthSize;  // E
    const int64_t size = files::size(filePath);                                                 // S
    const int64_t filterMask = search_8BIMFMsk(psd::kHeaderSize, size - psd::kHeaderSize);      // F
    constexpr int64_t kBlockLength = psd::kSignatureSize + psd::kKeySize;  // where a block's length lies

    // Indexed and multichannel documents: no layer records are searched.
    const uint16_t colourMode = psd::HeaderView(fileHeaderInformation).mode();
    if (colourMode == uint16_t(psd::ColourMode::Indexed) || colourMode == uint16_t(psd::ColourMode::Multichannel)) {
        mainImageOffset =
            filterMask != 0 ? filterMask + psd::kBlockHeaderSize + readLengthAt(filterMask + kBlockLength) : storedEnd;
        reportProgressAt(static_cast<double>(mainImageOffset));
        logLine("%llu", static_cast<unsigned long long>(mainImageOffset));
        return;
    }

    layer_counter = 0;
    noOfLayer = countAndFindOffsetOf8BIMnorm(psd::kHeaderSize, size - psd::kHeaderSize);
    logLine("%lld", static_cast<long long>(noOfLayer));

    if (noOfLayer > 0) {
        // The channel data of the first layer follow the last block of the
        // last record; without a confirmed block, the record's own length.
        const int64_t lastRecord = offset8BIMnorm[noOfLayer - 1];  // R
        const int64_t start = lastRecord + psd::kSignatureSize + psd::kKeySize;
        const int64_t end = filterMask != 0 ? filterMask - 1 : storedEnd - 1;
        findLast8BIM(start, end - start);
        if (last8BIMOffset != 0)
            layerStart = last8BIMOffset + psd::kBlockHeaderSize + readLengthAt(last8BIMOffset + kBlockLength);
        else
            layerStart = lastRecord + psd::kExtraDataOffset + readLengthAt(lastRecord + psd::kExtraLengthOffset);
        reportProgressAt(static_cast<double>(layerStart));

        for (int64_t i = 0; i < noOfLayer; ++i) {
            if (aborted()) break;
            if (stopRequestedAfterPause()) break;
            imageOfLayer(offset8BIMnorm[i]);
        }
    }

    if (filterMask != 0) {
        const int64_t filterMaskEnd = filterMask + psd::kBlockHeaderSize + readLengthAt(filterMask + kBlockLength);  // C
        mainImageOffset = (filterMaskEnd == storedEnd || compressionCodeAt(filterMaskEnd, false)) ? filterMaskEnd : storedEnd;
    } else {
        mainImageOffset = storedEnd;
    }
    reportProgressAt(static_cast<double>(mainImageOffset));
    logLine("%llu", static_cast<unsigned long long>(mainImageOffset));
}

}  // namespace belvix
