// The rebuilt layered document: header and colour mode data as salvaged
// documents carry them; the image resources found intact that describe the
// picture (resolution, ICC profile, thumbnail); one layer record per record
// the run accepted, in the document's order, with its channels; and the
// composite, salvaged or completed by a flattening of the layers.
//
// Every length is known before the first byte is written (the channels that
// are coded afresh are coded once to be measured), so the document is
// written front to back in one pass through the free-space guard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"

#include "engine/LayeredChannels.h"
#include "engine/SalvagedLayer.h"

namespace belvix {

class Repair;
class ChannelWriter;
class Flattening;

// Where the channel data of a rebuilt document lie when every channel goes
// in as its stored bytes: the file, the offset of the first channel, and
// each channel's bytes in order (an input range, or the two bytes of an
// empty raw channel, inputOffset -1).
struct StoredChannelsPlan {
    struct Piece {
        int64_t inputOffset = -1;
        int64_t length = 0;
        bool operator==(const Piece&) const = default;
    };
    std::string path;
    int64_t base = 0;
    std::vector<Piece> pieces;
    int64_t total = 0;
    bool operator==(const StoredChannelsPlan&) const = default;
};

class LayeredDocumentWriter {
public:
    // The layers, and a flattened composite coded at its best, are written
    // only when each fits this many times the input (plus 1 MiB).
    static constexpr int64_t kFlatteningBudget = 64;
    // Photoshop makes at most 56; some writers make a few more, and readers
    // take them.
    static constexpr int kMaxChannels = 255;

    // Rebuilds the document from the run's salvaged layers, or from `layers`.
    explicit LayeredDocumentWriter(Repair& repair);
    LayeredDocumentWriter(Repair& repair, const std::vector<SalvagedLayer>& layers);
    // Writes the document into the work folder; answers its path, or "" when
    // nothing was written (no layer and no composite, an impossible header,
    // or a refused write). Channel data the run wrote ahead (see
    // LayeredChannelsAhead) are taken when they are what this plan writes.
    std::string write();
    // Where the channel data go, when every channel would go in as stored;
    // nothing when some channel would be coded afresh, or no document would
    // be written for this header.
    std::optional<StoredChannelsPlan> storedChannelsPlan();

private:
    struct ExtraPlan {
        bool chain = false;  // the whole extra data, key blocks included
        int64_t length = 0;
    };
    struct LayerPlan {
        const SalvagedLayer* layer = nullptr;
        ExtraPlan extra;
        std::vector<PlaneShape> shapes;
        std::vector<ChannelPlan> channels;
        int64_t recordBytes = 0;
        int64_t channelBytes = 0;
    };

    bool headerWritable() const;
    // The version the document is written in, its layers planned for it.
    FormatWidths planTarget();
    // Its colour mode data and resources found, then planTarget().
    FormatWidths planDocument();
    std::string pathFor(const FormatWidths& target) const;
    // Colour mode data, resources, section lengths and the layer records:
    // all that comes before the channel data (after the 26-byte header).
    void writeFront(const FormatWidths& target, ChannelWriter& out);
    int64_t channelDataOffset(const FormatWidths& target) const;
    std::optional<StoredChannelsPlan> storedChannelsPlan(const FormatWidths& target) const;
    // Writes the header and the front at their places in `path`, which holds
    // the channel data after them already; false when the file did not take
    // them whole.
    bool writeFrontBefore(const StoredChannelsPlan& plan, const std::vector<uint8_t>& header, const FormatWidths& target);

    void findResources();
    void planLayers(const FormatWidths& target);
    ExtraPlan planExtra(const SalvagedLayer& layer, const FormatWidths& target) const;
    int64_t layerInfoBytes(const FormatWidths& target) const;

    void writeRecord(const LayerPlan& plan, const FormatWidths& target, ChannelWriter& out);
    void writeExtra(const LayerPlan& plan, const FormatWidths& target, ChannelWriter& out);
    bool compositeComplete() const;
    bool flatteningFits(const FormatWidths& target) const;
    bool compositeRowsPackBits(const FormatWidths& target) const;
    // The rows of one composite channel: the salvaged ones, then the
    // flattening's.
    void compositeRows(int64_t channel, const Flattening& flattening,
                       const std::function<bool(const std::vector<uint8_t>&)>& sink) const;
    void writeComposite(const FormatWidths& target, ChannelWriter& out);
    // Every layer's channel plans, made by the run's worker threads (each
    // channel is checked or coded to be measured); false when there is one
    // thread or one channel, and the loop on one thread makes them.
    bool planChannelsOnWorkers(const FormatWidths& target);
    // The planned channels, written by the run's threads at their places
    // after the records (where the file at `path` ends once `out` is
    // flushed), stored ones copied by the kernel. False when they are left
    // to the guarded loop: no channel, a disk without room to spare, or a
    // channel that did not come out at its planned length (the file is then
    // cut back to the records).
    bool writeChannelsOnWorkers(const FormatWidths& target, const std::string& path, AppendHandle& handle,
                                ChannelWriter& out);
    void copyInput(int64_t offset, int64_t length, ChannelWriter& out);

    Repair& repair_;
    const std::vector<SalvagedLayer>& salvaged_;
    FormatWidths source_;
    int64_t channels_ = 0, height_ = 0, width_ = 0;
    int depth_ = 8, mode_ = 3;
    int64_t colourModeLength_ = 0;
    std::vector<ByteRange> resources_;
    std::vector<LayerPlan> layers_;
    int layerCountSign_ = 1;
    std::string compositeSource_;
    int64_t compositeLeadIn_ = 0;
    int64_t compositeAvailable_ = 0;
};

}  // namespace belvix
