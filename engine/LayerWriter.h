// Writing one layer record as standalone documents, through a LayerIo (the
// run's own thread, or a worker of the layer stage). What the record gives
// the run (its files for the result list, its place in the rebuilt document)
// comes back as an outcome that the run takes in record order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/LayerIo.h"
#include "engine/LayerRecord.h"
#include "engine/PsdFormat.h"
#include "engine/SalvagedLayer.h"

namespace belvix {

// What every layer document of a run shares, taken from the run once.
struct LayerDocumentSettings {
    std::string workFolder;
    uint8_t header[psd::kHeaderSize] = {};  // the header the run works with
    int64_t colourModeLength = 0;           // as salvaged documents carry it
};

struct LayerOutcome {
    SalvagedLayer salvaged;
    // The record's files for the result list, in the order they are listed.
    std::vector<std::string> listed;
    // The names its layer and mask documents may have: layer, layer raw,
    // mask, mask raw.
    std::string documents[4];
    std::string layerName;
    int64_t dataEnd = 0;  // where the record's channel data end
};

// The documents of `record`, numbered `number`, whose channel data begin at
// `dataStart`. Progress is reported to `io` at the end of every channel.
LayerOutcome writeLayerDocuments(LayerIo& io, const LayerDocumentSettings& settings, const LayerRecord& record,
                                 int32_t number, int64_t dataStart);

// The most bytes the documents of `record` can take: lead-ins, decoded
// planes (no more than their coded bytes can describe) and raw copies.
// INT64_MAX when the record's fields allow more.
int64_t layerDocumentsBound(const LayerDocumentSettings& settings, const LayerRecord& record);

// Writes the lead-in every salvaged document starts with: `header` (26
// bytes), `colourModeLength` bytes of the input's colour mode data, and the
// fixed block of empty image resources, empty layer section and compression
// 0 (in the layout of the header's version). The guard is asked once for
// the whole lead-in. False when refused (the run is then aborted) or when
// the file cannot be created.
bool writeLeadIn(LayerIo& io, const std::string& path, const uint8_t header[psd::kHeaderSize],
                 int64_t colourModeLength);

// Copies `count` bytes of the input from `start` onto the end of `output`
// through the guard, in blocks of 1 KiB; the final flush is the caller's.
void copyInputRange(LayerIo& io, AppendHandle& output, int64_t start, int64_t count);

}  // namespace belvix
