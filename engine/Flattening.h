// A flattening of the salvaged layers, for the rows of the composite that
// were not salvaged: normal blending of every visible layer (other blend
// modes taken as normal) with its opacity, transparency (-1) and layer mask
// (-2), over white. 8- and 16-bit grey and RGB are flattened; other modes
// and depths get their white.
//
// The flattening is made in bands of rows (at most kBandBytes of
// accumulators), one channel at a time, so that the composite can take it
// in its own order (channel after channel) without holding a plane.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/SalvagedLayer.h"

namespace belvix {

struct CanvasShape {
    int64_t width = 0, height = 0;
    int channels = 0;
    int depth = 8;
    int mode = 3;
    int64_t rowBytes() const;
};

class Flattening {
public:
    static constexpr int64_t kBandBytes = 8 << 20;

    Flattening(const CanvasShape& canvas, const std::vector<SalvagedLayer>& layers)
        : canvas_(canvas), layers_(layers) {}

    // True when the layers are blended; false when the canvas gets white.
    bool blends() const;
    // Hands rows `fromRow` to the last of `channel` to `sink`, in order;
    // `sink` answers false to end early.
    using RowSink = std::function<bool(int64_t y, const std::vector<uint8_t>& row)>;
    void rows(int channel, int64_t fromRow, const RowSink& sink) const;
    // One row of one channel of the white canvas.
    void whiteRow(int channel, std::vector<uint8_t>& row) const;

private:
    // Which records are shown: visible, and inside no hidden group.
    std::vector<bool> shownLayers() const;

    CanvasShape canvas_;
    const std::vector<SalvagedLayer>& layers_;
};

}  // namespace belvix
