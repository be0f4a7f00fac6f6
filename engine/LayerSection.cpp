// The layer stage: locate the filter-mask block, the layer records and the
// end of the records by their signatures, hand each record to the layer
// document writer, and settle where the image data section begins.
#include "engine/Repair.h"

#include "engine/LayerRecord.h"
#include "engine/PsdFormat.h"
#include "engine/Signatures.h"
#include "platform/Log.h"

namespace belvix {

// The filter-mask block "8BIMFMsk", whose end normally closes the layer and
// mask information section.
int64_t Repair::search_8BIMFMsk(int64_t start, int64_t length) {
    return windowedScan(start, length, 4, signatures::isFilterMaskKey, true, IndexedSignature::FilterMask);
}

void Repair::layerAndMaskImage() {
    sizeOFLayerAndMask = readSectionLengthAt(layerAndMaskOffset);
    const int64_t storedEnd = layerAndMaskOffset + sizeOFLayerAndMask + widths().sectionLength;  // E
    const int64_t size = files::size(filePath);                                                  // S
    const int64_t filterMask = search_8BIMFMsk(psd::kHeaderSize, size - psd::kHeaderSize);       // F

    // Indexed and multichannel documents: no layer records are searched.
    // Only the low byte of the mode is looked at here.
    const uint16_t colourMode = fileHeaderInformation[psd::header::kMode + 1];
    if (colourMode == uint16_t(psd::ColourMode::Indexed) || colourMode == uint16_t(psd::ColourMode::Multichannel)) {
        mainImageOffset = filterMask != 0 ? blockEndAt(filterMask) : storedEnd;
        mainImageOffset = checkedCompositeOffset(mainImageOffset, {storedEnd, sectionEndByResources()});
        reportProgressAt(static_cast<double>(mainImageOffset));
        logLine("layers: image_data_offset=%llu", static_cast<unsigned long long>(mainImageOffset));
        return;
    }

    layer_counter = 0;
    noOfLayer = countAndFindOffsetOf8BIMnorm(psd::kHeaderSize, size - psd::kHeaderSize);
    logLine("layers: records=%lld", static_cast<long long>(noOfLayer));

    int64_t endBeforeRecords = 0;  // by the length stored before the first record
    if (noOfLayer > 0) {
        const std::vector<PlacedRecord> records = placeLayerRecords(filterMask, storedEnd);
        if (!records.empty()) {
            const LayerRecord& first = records.front().record;
            if (first.count > 0)
                endBeforeRecords = layerAndMaskEndBefore(first.signature - widths().channelEntry() * first.count -
                                                         psd::kRectAndCountSize);
        }
        reportProgressAt(static_cast<double>(layerStart));

        // On several threads while the disk has room to spare; the records
        // left (all of them on one thread) here.
        const size_t fromHere = !stopRequestedAfterPause() ? writeLayersOnWorkers(records, 0) : 0;
        for (size_t i = fromHere; i < records.size(); ++i) {
            const PlacedRecord& placed = records[i];
            if (aborted()) break;
            if (stopRequestedAfterPause()) break;
            if (placed.dataStart < 0) {
                ++layer_counter;  // a record whose data cannot be placed keeps its number
                continue;
            }
            layerStart = placed.dataStart;
            if (placed.accepted) imageOfLayer(placed.record.signature);
            else writeLayerDocuments(placed.record);
        }
    }

    if (filterMask != 0) {
        const int64_t filterMaskEnd = blockEndAt(filterMask);  // C
        mainImageOffset = (filterMaskEnd == storedEnd || compressionCodeAt(filterMaskEnd, false)) ? filterMaskEnd : storedEnd;
    } else {
        mainImageOffset = storedEnd;
    }
    // The stored lengths may be wrong: other ways to the image data.
    mainImageOffset = checkedCompositeOffset(
        mainImageOffset, {storedEnd, filterMask != 0 ? blockEndAt(filterMask) : 0, endBeforeRecords, sectionEndByResources()});
    reportProgressAt(static_cast<double>(mainImageOffset));
    logLine("layers: image_data_offset=%llu", static_cast<unsigned long long>(mainImageOffset));
}

}  // namespace belvix
