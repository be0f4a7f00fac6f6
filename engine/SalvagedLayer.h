// What a run remembers of every layer record it accepted, for the rebuilt
// layered document: the record as read, its fields after the blend
// signature, and for every channel where its stored bytes lie in the input
// and where the plane the run salvaged lies in the layer or mask document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/LayerExtraData.h"
#include "engine/LayerRecord.h"

namespace belvix {

struct SalvagedChannel {
    int16_t id = 0;
    ByteRange stored;          // compression field and all after it, in the input
    std::string document;      // the salvaged document holding its plane ("" when none)
    int64_t planeStart = 0;    // the plane's bytes in that document
    int64_t planeEnd = 0;      // (fewer than a plane when the data ran out)
    // The stored PackBits rows decoded to exactly this many rows of this
    // many bytes, each where the row table counts it (0: not known so).
    int64_t rowsAsCounted = 0, rowBytesAsCounted = 0;
};

struct SalvagedLayer {
    LayerRecord record;
    LayerExtraData extra;
    std::vector<SalvagedChannel> channels;  // in record order
};

}  // namespace belvix
