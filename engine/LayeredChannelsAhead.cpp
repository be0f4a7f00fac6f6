#include "engine/LayeredChannelsAhead.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/ChannelWriter.h"
#include "engine/LayerExtraData.h"
#include "engine/LayerRecord.h"
#include "engine/Repair.h"
#include "platform/Clock.h"

namespace belvix {

namespace {
constexpr int64_t kCopyBlock = 1 << 20;
}  // namespace

LayeredChannelsAhead::LayeredChannelsAhead(const Repair& run, ReadHandle input, StoredChannelsPlan plan,
                                           std::string file)
    : run_(run), input_(std::move(input)), plan_(std::move(plan)), file_(std::move(file)) {
    if (!files::createFile(file_)) return;  // nothing to take
    thread_ = std::thread([this] { copy(); });
}

LayeredChannelsAhead::~LayeredChannelsAhead() {
    cancelled_ = true;
    if (thread_.joinable()) thread_.join();
    if (!file_.empty()) (void)files::remove(file_);
}

void LayeredChannelsAhead::copy() {
    PositionedWriter output(file_);
    if (!output.isOpen()) return;
    int64_t at = plan_.base;
    for (const StoredChannelsPlan::Piece& piece : plan_.pieces) {
        if (piece.inputOffset < 0) {
            // An empty raw channel: its compression code alone.
            static const uint8_t raw[2] = {0, 0};
            if (output.writeAt(at, raw, 2) != 2) return;
            at += 2;
            continue;
        }
        for (int64_t done = 0; done < piece.length;) {
            // Paused, the run writes nothing; stopped, it keeps nothing.
            while (run_.pauseRepair() && !run_.stopflag() && !cancelled_) sleepOneSecond();
            if (run_.stopflag() || cancelled_) return;
            const int64_t n = std::min(kCopyBlock, piece.length - done);
            // Short: the input changed, or the disk filled.
            if (output.copyAt(at, input_, piece.inputOffset + done, n) != n) return;
            done += n;
            at += n;
        }
    }
    whole_ = true;
}

std::string LayeredChannelsAhead::take(const StoredChannelsPlan& wanted) {
    if (thread_.joinable()) thread_.join();
    if (file_.empty()) return {};
    if (whole_ && wanted == plan_) return std::exchange(file_, std::string());
    (void)files::remove(file_);
    file_.clear();
    return {};
}

uint64_t Repair::startLayeredChannelsAhead(const std::vector<PlacedRecord>& records, uint64_t stillToWrite) {
    // One of the run's threads copies, the others decode: with fewer than
    // three, the layer stage keeps them all.
    if (threads_ < 3 || !salvagedLayers.empty()) return 0;
    // The layers the workers will give, each channel's stored bytes whole:
    // the rebuilt document's plan as the run expects it.
    const int depth = fileHeaderInformation[psd::header::kDepth + 1];
    std::vector<SalvagedLayer> expected;
    for (const PlacedRecord& placed : records) {
        if (placed.dataStart < 0) continue;
        const LayerRecord& record = placed.record;
        SalvagedLayer layer{record, readLayerExtraData(fileHandle, record.signature, fileSize, version()), {}};
        const bool hasPixels = record.bounds.width() != 0 && record.bounds.height() != 0;
        int64_t at = placed.dataStart;
        for (int k = 0; k < record.count; ++k) {
            const ChannelEntry& entry = record.channels[k];
            SalvagedChannel channel{entry.id, {at, entry.length}, {}, 0, 0};
            uint8_t code[psd::kCompressionSize] = {};
            const bool hasCode = entry.length >= psd::kCompressionSize && fileHandle.readAt(at, code, sizeof code) == 2;
            // Zip data are whole only if they inflate whole: not worth doing
            // twice to know in advance (unknown codes are coded afresh).
            if (hasCode && psd::loadU16(code) >= uint16_t(psd::Compression::Zip)) return 0;
            if (hasPixels && hasCode && psd::loadU16(code) == uint16_t(psd::Compression::RunLength)) {
                const Rect& rect = record.rectFor(entry.id);
                channel.rowsAsCounted = rect.height();
                channel.rowBytesAsCounted = rowBytesFor(rect.width(), depth);
            }
            layer.channels.push_back(channel);
            at += entry.length;
        }
        expected.push_back(std::move(layer));
    }
    const std::optional<StoredChannelsPlan> plan = LayeredDocumentWriter(*this, expected).storedChannelsPlan();
    if (!plan || plan->total <= 0) return 0;

    // What the copy, the document's front and twice the composite (its own
    // document and the rebuilt one's) take, on top of the layer documents:
    // with room for all of it twice over, no write of the run is refused for
    // the copy's sake.
    const psd::HeaderView header(fileHeaderInformation);
    const int64_t composite = saturatingProduct(
        saturatingProduct(header.channels(), header.height()), rowBytesFor(header.width(), header.depth()));
    const uint64_t bytes = saturatingAdd(saturatingAdd(static_cast<uint64_t>(plan->base), static_cast<uint64_t>(plan->total)),
                                         saturatingAdd(static_cast<uint64_t>(composite), static_cast<uint64_t>(composite)));
    const uint64_t all = saturatingAdd(stillToWrite, bytes);
    const uint64_t needed = saturatingAdd(saturatingAdd(all, all), parallelMargin_);
    if (needed == UINT64_MAX || queryFreeSpace() <= needed) return 0;

    layeredAhead_ = std::make_unique<LayeredChannelsAhead>(*this, fileHandle.duplicate(), *plan,
                                                           recoverFileLocationField + "/.layered-channels");
    return bytes;
}

}  // namespace belvix
