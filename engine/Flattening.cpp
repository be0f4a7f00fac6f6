/*
 * Builds replacement rows for one canvas channel from the salvaged layers. The public entry,
 * rows(), either repeats a constant row or blends bands of float accumulators running from 0 to 1,
 * then turns each finished row back into big-endian samples for the sink. For a blend,
 * shownLayers() first picks the records, then PlaneRows reads their planes row by row from the
 * salvaged documents. Layers are held by reference and channels by pointer, so the layer list must
 * outlive the object and stay unchanged while rows are produced.
 */
#include "engine/Flattening.h"

#include <algorithm>
#include <cmath>

#include "engine/ChannelWriter.h"
#include "platform/Files.h"

namespace belvix {

namespace {

constexpr uint8_t kHiddenFlag = 0x02;      // layer flags: not visible
constexpr uint8_t kMaskDisabledFlag = 0x02;  // mask flags: mask disabled
constexpr int kGroupOpen = 1, kGroupClosedOpen = 2, kGroupEnd = 3;

// Capped by the channel count, so a header with fewer channels than its mode needs yields no
// colour index beyond them.
int modeColourCount(int mode, int channels) {
    switch (mode) {
        case 3: case 9: return std::min(3, channels);
        case 4: return std::min(4, channels);
        case 7: return channels;
        default: return std::min(1, channels);
    }
}

// The rows of one channel plane of one layer, as salvaged.
class PlaneRows {
public:
    PlaneRows(const SalvagedChannel* channel, const Rect& rect, int depth)
        : channel_(channel), rect_(rect), rowBytes_(rowBytesFor(rect.width(), depth)) {
        if (channel_ != nullptr && !channel_->document.empty()) document_ = ReadHandle(channel_->document);
        row_.resize(static_cast<size_t>(std::max<int64_t>(rowBytes_, 0)));
    }
    bool present() const { return channel_ != nullptr; }
    const Rect& rect() const { return rect_; }
    // Row `y` of the canvas (inside the rectangle); zeros where not salvaged.
    const std::vector<uint8_t>& row(int64_t y) {
        // Clearing first matters because the buffer is reused: a short read would otherwise leave
        // samples of the previous row behind.
        std::fill(row_.begin(), row_.end(), 0);
        if (channel_ == nullptr) return row_;
        const int64_t at = channel_->planeStart + (y - rect_.top) * rowBytes_;
        // A plane may end mid-row. With 100-byte rows and 250 bytes salvaged, the third row gets
        // 50 bytes and keeps zeros for the rest; later rows clamp to 0 and skip the read.
        const int64_t available = std::clamp<int64_t>(channel_->planeEnd - at, 0, rowBytes_);
        if (available > 0) document_.readAt(at, row_.data(), available);
        return row_;
    }

private:
    const SalvagedChannel* channel_;
    Rect rect_;
    int64_t rowBytes_;
    ReadHandle document_;
    std::vector<uint8_t> row_;
};

// Samples are big-endian and scaled to 0..1. Only depths 8 and 16 get here, since blends() rejects
// the others.
float sampleAt(const std::vector<uint8_t>& row, int64_t x, int depth) {
    if (depth == 16) return static_cast<float>(row[2 * x] << 8 | row[2 * x + 1]) / 65535.0f;
    return static_cast<float>(row[x]) / 255.0f;
}

const SalvagedChannel* channelWithId(const SalvagedLayer& layer, int id) {
    for (const SalvagedChannel& c : layer.channels)
        if (c.id == id) return &c;
    return nullptr;
}

}  // namespace

int64_t CanvasShape::rowBytes() const { return rowBytesFor(width, depth); }

// The width test also keeps rows() from dividing by zero when it sizes its bands.
bool Flattening::blends() const {
    return (canvas_.depth == 8 || canvas_.depth == 16) && (canvas_.mode == 1 || canvas_.mode == 3) && canvas_.width > 0;
}

void Flattening::whiteRow(int channel, std::vector<uint8_t>& row) const {
    row.assign(static_cast<size_t>(canvas_.rowBytes()), 0);
    const int colours = modeColourCount(canvas_.mode, canvas_.channels);
    if (channel >= colours || canvas_.depth == 1) return;  // extra channels: nothing covers; bitmap: 0 is white
    if (canvas_.depth == 32) {
        // 1.0f as a big-endian IEEE float.
        static const uint8_t one[4] = {0x3F, 0x80, 0x00, 0x00};
        for (size_t i = 0; i < row.size(); ++i) row[i] = one[i % 4];
        return;
    }
    // The two Lab chroma channels are neutral at mid-range, not at full value: 0x80 in 8 bits,
    // 0x8000 in 16.
    const bool labChroma = canvas_.mode == 9 && channel > 0;
    for (size_t i = 0; i < row.size(); ++i) {
        const bool high = canvas_.depth != 16 || i % 2 == 0;
        row[i] = labChroma ? (high ? 0x80 : 0x00) : 0xFF;
    }
}

std::vector<bool> Flattening::shownLayers() const {
    std::vector<bool> shown(layers_.size(), false);
    std::vector<bool> hiddenGroups;  // innermost last
    // Walked from last to first because a group's opening record comes after its members in the
    // list and its end record before them. For [end, A, open hidden], the opening record pushes
    // true, A is left out, and the end record pops. Group records themselves stay false, having no
    // pixels to blend.
    for (size_t i = layers_.size(); i-- > 0;) {
        const LayerExtraData& e = layers_[i].extra;
        const bool inHidden = !hiddenGroups.empty() && hiddenGroups.back();
        const bool hidden = (e.flags & kHiddenFlag) != 0;
        if (e.sectionType == kGroupOpen || e.sectionType == kGroupClosedOpen) {
            // Hiding is inherited: a visible group inside a hidden one still hides its members.
            hiddenGroups.push_back(inHidden || hidden);
        } else if (e.sectionType == kGroupEnd) {
            if (!hiddenGroups.empty()) hiddenGroups.pop_back();
        } else {
            shown[i] = !inHidden && !hidden;
        }
    }
    return shown;
}

void Flattening::rows(int channel, int64_t fromRow, const RowSink& sink) const {
    const int64_t width = canvas_.width, height = canvas_.height;
    std::vector<uint8_t> row;
    if (!blends()) {
        whiteRow(channel, row);
        for (int64_t y = fromRow; y < height; ++y)
            if (!sink(y, row)) return;
        return;
    }

    const int colours = modeColourCount(canvas_.mode, canvas_.channels);
    if (channel > colours) {  // further channels: nothing
        row.assign(static_cast<size_t>(canvas_.rowBytes()), 0);
        for (int64_t y = fromRow; y < height; ++y)
            if (!sink(y, row)) return;
        return;
    }
    const int64_t perRow = width * static_cast<int64_t>(sizeof(float));
    // At a width of 1000, a row takes 4000 bytes and a band holds 2097 rows. At least one row is
    // kept, or the band loop would not advance on very wide canvases.
    const int64_t bandRows = std::max<int64_t>(1, kBandBytes / perRow);
    const std::vector<bool> shown = shownLayers();
    const int depth = canvas_.depth;
    const float maxValue = depth == 16 ? 65535.0f : 255.0f;
    const bool coverage = channel == colours;  // the first extra channel: where layers cover
    std::vector<float> band;

    for (int64_t top = fromRow; top < height; top += bandRows) {
        const int64_t rows = std::min(bandRows, height - top);
        // Colour starts from white, coverage from nothing.
        band.assign(static_cast<size_t>(rows * width), coverage ? 0.0f : 1.0f);

        // Records run from the bottom layer up, so each one is blended over the result of those
        // before it.
        for (size_t l = 0; l < layers_.size(); ++l) {
            const SalvagedLayer& layer = layers_[l];
            const Rect& b = layer.record.bounds;
            if (!shown[l] || b.bottom <= top || b.top >= top + rows || b.right <= 0 || b.left >= width) continue;
            // The canvas channel index doubles as the layer's channel id. A layer lacking that
            // colour channel reads as zeros and so blends as black.
            PlaneRows colour(coverage ? nullptr : channelWithId(layer, channel), b, depth);
            PlaneRows transparency(channelWithId(layer, -1), b, depth);
            const bool maskOn = (layer.extra.maskFlags & kMaskDisabledFlag) == 0;
            // The mask has its own rectangle, separate from the layer's bounds. A disabled mask is
            // passed as null, so its outside colour has no effect either.
            PlaneRows mask(maskOn ? channelWithId(layer, -2) : nullptr, layer.record.layerMask, depth);
            const float maskOutside = layer.extra.maskDefaultColour / 255.0f;
            const float opacity = layer.extra.opacity / 255.0f;

            for (int64_t y = std::max(top, b.top); y < std::min(top + rows, b.bottom); ++y) {
                const std::vector<uint8_t> values = colour.row(y);
                // Without a transparency channel the layer is opaque across its bounds. With one
                // that was cut short, the lost rows read as zero and let the layers below show
                // through.
                const std::vector<uint8_t> alpha = transparency.present() ? transparency.row(y) : std::vector<uint8_t>{};
                const Rect& m = mask.rect();
                const bool maskRow = mask.present() && y >= m.top && y < m.bottom;
                const std::vector<uint8_t> maskValues = maskRow ? mask.row(y) : std::vector<uint8_t>{};
                float* out = band.data() + (y - top) * width;
                for (int64_t x = std::max<int64_t>(0, b.left); x < std::min(width, b.right); ++x) {
                    float a = opacity;
                    if (!alpha.empty()) a *= sampleAt(alpha, x - b.left, depth);
                    if (mask.present())
                        a *= (maskRow && x >= m.left && x < m.right) ? sampleAt(maskValues, x - m.left, depth) : maskOutside;
                    const float v = coverage ? 1.0f : (values.empty() ? 0.0f : sampleAt(values, x - b.left, depth));
                    // Black at opacity 128 over white: a is about 0.502, leaving 0.498, which is
                    // stored as 127 in 8 bits. For coverage v is 1, so the accumulator grows
                    // towards 1 with each layer.
                    out[x] = out[x] * (1.0f - a) + v * a;
                }
            }
        }

        for (int64_t y = 0; y < rows; ++y) {
            const float* in = band.data() + y * width;
            row.assign(static_cast<size_t>(canvas_.rowBytes()), 0);
            for (int64_t x = 0; x < width; ++x) {
                const auto v = static_cast<uint32_t>(std::lround(std::clamp(in[x], 0.0f, 1.0f) * maxValue));
                if (depth == 16) {
                    row[static_cast<size_t>(2 * x)] = static_cast<uint8_t>(v >> 8);
                    row[static_cast<size_t>(2 * x + 1)] = static_cast<uint8_t>(v);
                } else {
                    row[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
                }
            }
            if (!sink(top + y, row)) return;
        }
    }
}

}  // namespace belvix
