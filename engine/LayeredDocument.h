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
#include <string>
#include <vector>

#include "platform/Files.h"

#include "engine/LayeredChannels.h"
#include "engine/SalvagedLayer.h"

namespace belvix {

class Repair;
class ChannelWriter;
class Flattening;

class LayeredDocumentWriter {
public:
    // The layers, and a flattened composite coded at its best, are written
    // only when each fits this many times the input (plus 1 MiB).
    static constexpr int64_t kFlatteningBudget = 64;
    // Photoshop makes at most 56; some writers make a few more, and readers
    // take them.
    static constexpr int kMaxChannels = 255;

    explicit LayeredDocumentWriter(Repair& repair);
    // Writes the document into the work folder; answers its path, or "" when
    // nothing was written (no layer and no composite, an impossible header,
    // or a refused write).
    std::string write();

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
    // The planned channels, written by the run's worker threads at their
    // places after the records (where the file at `path` ends once `out`
    // is flushed). False when they are left to the loop on one thread: one
    // thread, too little to share, a disk without room to spare, or a
    // channel that did not come out at its planned length (the file is then
    // cut back to the records).
    bool writeChannelsOnWorkers(const FormatWidths& target, const std::string& path, AppendHandle& handle,
                                ChannelWriter& out);
    void copyInput(int64_t offset, int64_t length, ChannelWriter& out);

    Repair& repair_;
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
