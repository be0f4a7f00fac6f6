// The channels of the rebuilt layered document: a channel's stored bytes go
// in as they stand when they are whole (they decode to exactly the plane);
// otherwise the plane the run salvaged is coded afresh (PackBits, or raw
// where a row's coding could not be counted), the missing rows zero.
#pragma once

#include <cstdint>

#include "engine/ChannelWriter.h"
#include "engine/PsdFormat.h"
#include "engine/SalvagedLayer.h"
#include "platform/Files.h"

namespace belvix {

// A format version and the widths of its numbers.
struct FormatWidths {
    psd::Version version = psd::Version::Psd;
    int lengthBytes() const { return psd::widthsFor(version).channelLength; }  // section and channel lengths
    int rowCountBytes() const { return psd::widthsFor(version).rowCount; }     // a PackBits row's coded size
    int64_t maxRowCount() const { return rowCountBytes() == 2 ? UINT16_MAX : INT32_MAX; }
};

// True when `stored` (compression field first) lies in the input and decodes
// to exactly a plane of `shape`: raw of the plane's size, PackBits whose row
// table agrees with rows of exactly their size, or one zip stream of the
// plane's size.
bool storedChannelIsWhole(const ReadHandle& input, int64_t fileSize, const ByteRange& stored, const PlaneShape& shape,
                          const FormatWidths& source);

// How one channel goes into the rebuilt document.
struct ChannelPlan {
    enum class Kind { Stored, PackBits, Raw } kind = Kind::PackBits;
    int64_t length = 0;  // compression field and all after it, as written
};

class ChannelWriter;

// Plans and writes channels. A PackBits plane is coded twice when written
// (once for its row table, once for its rows), plus once when planned; only
// one row table and one row are held.
class LayeredChannelCoder {
public:
    LayeredChannelCoder(const ReadHandle& input, int64_t fileSize, FormatWidths source, FormatWidths target)
        : input_(input), fileSize_(fileSize), source_(source), target_(target) {}

    ChannelPlan plan(const SalvagedChannel& channel, const PlaneShape& shape) const;
    // Writes the planned channel; false once the output refused bytes.
    void write(const SalvagedChannel& channel, const PlaneShape& shape, const ChannelPlan& plan,
               ChannelWriter& out) const;

private:
    // Calls `row(bytes)` for every row of the salvaged plane, zeros where it
    // ran short.
    template <typename RowFn>
    void forEachSalvagedRow(const SalvagedChannel& channel, const PlaneShape& shape, RowFn row) const;
    void copyStored(const SalvagedChannel& channel, const PlaneShape& shape, ChannelWriter& out) const;

    const ReadHandle& input_;
    int64_t fileSize_;
    FormatWidths source_, target_;
};

}  // namespace belvix
