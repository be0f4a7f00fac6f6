/*
 * Rebuilds one layered document from the layers and the composite a run salvaged. Planning comes
 * first: planDocument() fixes the colour data length, the kept resources, the format version and
 * the size of each record and channel, because lengths and offsets stand in the output ahead of
 * the data they describe. write() then emits header, front, channel data, padding and composite in
 * that order, and what is written has to match the plan byte for byte. Channel data come from a
 * copy made ahead when its plan equals this one, otherwise from workers or from a loop here. An
 * aborted run removes the unfinished document and gives an empty path.
 */
#include "engine/LayeredDocument.h"

#include <algorithm>
#include <cstring>

#include "engine/ChannelWriter.h"
#include "engine/Flattening.h"
#include "engine/LayeredChannelsAhead.h"
#include "engine/PackBits.h"
#include "engine/PlacedChannelIo.h"
#include "engine/Repair.h"
#include "platform/Log.h"

namespace belvix {

namespace {

// Bounds the memory held while input or composite bytes are copied through a buffer.
constexpr int64_t kCopyBlock = 64 * 1024;
// Image resources worth carrying over: they describe the picture, not the
// layers, so none of them can contradict the rebuilt layer records.
constexpr uint16_t kResolutionResource = 0x03ED;
constexpr uint16_t kOldThumbnailResource = 0x0409;
// findResources() matches block ids against this list; a resource with another id is left out of
// the rebuilt document.
constexpr uint16_t kKeptResources[] = {kResolutionResource, psd::kIccProfileResource, psd::kThumbnailResource,
                                       kOldThumbnailResource};
// These 34 bytes must stay in step with what writeRecord() puts out; the channel entries and the
// extra data, whose sizes vary, are added in planLayers().
constexpr int64_t kRecordFixedBytes = 16 + 2 + 4 + 4 + 4 + 4;  // rectangle, count, "8BIM", key, opacity..filler, extra length

// Reads a big-endian number. The result holds 64 bits, so `bytes` may be at most 8.
uint64_t be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Appends the low `bytes` bytes of the value, most significant first; higher bits are dropped, so
// callers narrow signed values to the field's width first. For example 0x0102 in 4 bytes becomes
// 00 00 01 02.
void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// With `bytes` of 0 nothing is written, which the padding after the channel data relies on.
void putBytes(ChannelWriter& out, uint64_t value, int bytes) {
    std::vector<uint8_t> b;
    put(b, value, bytes);
    out.writeRaw(b.data(), b.size());
}

// Mask data for a record whose own could not be read: the rectangles the
// record's mask channels are read with, default colour 0, no flags.
// Whether a block's length becomes 8 bytes when it goes into version 2.
bool longInVersion2(const KeyBlock& block) {
    const uint8_t* key = reinterpret_cast<const uint8_t*>(block.key);
    // planExtra() and writeExtra() both ask here, so the planned length and the written fields
    // agree on which blocks grow.
    return psd::blockLengthWidth(psd::Version::Psb, reinterpret_cast<const uint8_t*>(psd::kBlockSignature), key) == 8;
}

// Gives the length field together with its data: 4 bytes without mask channels, 24 with a layer
// mask alone, 40 with a user mask. planExtra() counts the same bytes that writeExtra() later
// writes, so the result may depend on the layer only.
std::vector<uint8_t> synthesisedMaskData(const SalvagedLayer& layer) {
    bool layerMask = false, userMask = false;
    for (const SalvagedChannel& c : layer.channels) {
        // Channel id -2 is the layer mask and -3 the user mask; either one needs a rectangle here,
        // or a reader could not size that channel's plane.
        layerMask = layerMask || c.id == -2;
        userMask = userMask || c.id == -3;
    }
    std::vector<uint8_t> out;
    if (!layerMask && !userMask) {
        put(out, 0, 4);
        return out;
    }
    auto rect = [&](const Rect& r) {
        put(out, static_cast<uint32_t>(r.top), 4);
        put(out, static_cast<uint32_t>(r.left), 4);
        put(out, static_cast<uint32_t>(r.bottom), 4);
        put(out, static_cast<uint32_t>(r.right), 4);
    };
    // The length leaves out its own 4 bytes: 16 for the rectangle, 2 for colour and flags and 2 of
    // padding make 20; with a user mask the padding gives way to 2 + 16 bytes, which makes 36.
    put(out, userMask ? 36 : 20, 4);
    rect(layer.record.layerMask);
    out.push_back(0);  // default colour
    out.push_back(0);  // flags
    if (userMask) {
        out.push_back(0);    // real flags
        out.push_back(255);  // real background
        rect(layer.record.userMask);
    } else {
        put(out, 0, 2);  // padding
    }
    return out;
}

}  // namespace

// The usual case writes what the run salvaged; the other constructor lets a caller plan for layers
// it only expects.
LayeredDocumentWriter::LayeredDocumentWriter(Repair& repair) : LayeredDocumentWriter(repair, repair.salvagedLayers) {}

LayeredDocumentWriter::LayeredDocumentWriter(Repair& repair, const std::vector<SalvagedLayer>& layers)
    : repair_(repair), salvaged_(layers) {
    const psd::HeaderView h(repair.fileHeaderInformation);
    // The source version decides how stored lengths and row counts are read; the target version is
    // chosen later and may be the wider one.
    source_.version = h.layoutVersion();
    channels_ = h.channels();
    height_ = h.height();
    width_ = h.width();
    depth_ = h.depth();
    mode_ = h.mode();
}

// Walks the image resource section and notes the byte ranges to keep. It appends to resources_
// without clearing it, so a writer should plan its document once. The walk ends at the first block
// that cannot be read or does not fit, since the next block is found only through the length of
// the one before.
void LayeredDocumentWriter::findResources() {
    // The blocks in their stored order; a block is kept only when all of it
    // lies inside the section (and the file).
    const int64_t start = repair_.imageResourceOffset + 4;
    // A negative section size counts as empty, and a size reaching past the file is cut at the
    // file's end.
    const int64_t end = std::min(start + std::max<int64_t>(repair_.sizeOfImageResource, 0), repair_.fileSize);
    int64_t p = start;
    // The smallest block takes 12 bytes: signature 4, id 2, an empty name 2 and the data size 4.
    while (end - p >= 12) {
        uint8_t head[7];
        if (repair_.fileHandle.readAt(p, head, 7) < 7 || std::memcmp(head, "8BIM", 4) != 0) break;
        const uint16_t id = static_cast<uint16_t>(be(head + 4, 2));
        // The name is a length byte and its characters, padded to an even total: length 0 takes 2
        // bytes, length 3 takes 4 and length 4 takes 6.
        const int64_t nameField = (1 + head[6] + 1) & ~int64_t{1};
        uint8_t size[4];
        if (p + 6 + nameField + 4 > end || repair_.fileHandle.readAt(p + 6 + nameField, size, 4) < 4) break;
        const int64_t dataLength = static_cast<int64_t>(be(size, 4));
        // Odd data are followed by one padding byte that the size does not count, so 5 bytes of
        // data occupy 6.
        const int64_t blockEnd = p + 6 + nameField + 4 + dataLength + (dataLength & 1);
        if (blockEnd > end) break;
        // The range runs from the signature to the padding, so the block can later be copied
        // unchanged with its own name and size.
        if (std::find(std::begin(kKeptResources), std::end(kKeptResources), id) != std::end(kKeptResources))
            resources_.push_back({p, blockEnd - p});
        p = blockEnd;
    }
}

// Computes how many bytes writeExtra() will write for this layer, and whether the stored extra
// data can be used whole. Both methods must take the same branches: the length goes into the
// record before the data, and the offset of the channel data depends on it.
LayeredDocumentWriter::ExtraPlan LayeredDocumentWriter::planExtra(const SalvagedLayer& layer,
                                                                  const FormatWidths& target) const {
    const LayerExtraData& e = layer.extra;
    if (e.whole) {
        // The stored length holds as long as the version stays. planTarget() can only move from
        // version 1 to version 2, where a block with a long length field grows from 4 to 8 bytes,
        // so two such blocks add 8.
        int64_t length = e.extra.length;
        if (target.version != source_.version)
            for (const KeyBlock& b : e.blocks)
                if (longInVersion2(b)) length += 4;
        return {true, length};
    }
    // The stored ranges for mask data and blending ranges begin after their length fields, hence
    // the extra 4 for each.
    int64_t length = e.maskDataFound ? 4 + e.maskData.length : static_cast<int64_t>(synthesisedMaskData(layer).size());
    // Blending ranges are kept only along with stored mask data; otherwise an empty length field
    // of 4 bytes takes their place.
    length += e.blendingRangesFound && e.maskDataFound ? 4 + e.blendingRanges.length : 4;
    // A lost name becomes 4 zero bytes: an empty name padded to a multiple of 4.
    length += e.nameFound ? e.nameField.length : 4;
    return {false, length};
}

// Fills layers_ for one target version. It starts from an empty list because planTarget() may call
// it a second time with wider fields. Each plan points at its salvaged layer, so those layers must
// stay in place until writing ends.
void LayeredDocumentWriter::planLayers(const FormatWidths& target) {
    layers_.clear();
    for (const SalvagedLayer& layer : salvaged_) {
        LayerPlan plan;
        plan.layer = &layer;
        plan.extra = planExtra(layer, target);
        for (const SalvagedChannel& c : layer.channels) {
            const Rect& rect = layer.record.rectFor(c.id);
            // A rectangle whose bottom lies above its top counts as having no rows, not a negative
            // number of them.
            plan.shapes.push_back({std::max<int64_t>(rect.height(), 0), rowBytesFor(rect.width(), depth_), depth_});
        }
        plan.channels.resize(plan.shapes.size());
        // Each channel entry takes a 2-byte id and a length. Four channels with 4-byte lengths
        // give 34 + 4 * 6 = 58 bytes before the extra data; with 8-byte lengths they give 74.
        plan.recordBytes = kRecordFixedBytes + static_cast<int64_t>(layer.channels.size()) * (2 + target.lengthBytes()) +
                           plan.extra.length;
        layers_.push_back(std::move(plan));
    }
    // When the workers do not take the planning, the channels are planned here one after another.
    if (!planChannelsOnWorkers(target)) {
        LayeredChannelCoder coder(repair_.fileHandle, repair_.fileSize, source_, target);
        for (LayerPlan& plan : layers_)
            for (size_t i = 0; i < plan.channels.size(); ++i) plan.channels[i] = coder.plan(plan.layer->channels[i], plan.shapes[i]);
    }
    // The sums need the channels' final lengths, so they come after whichever of the two ways
    // planned them.
    for (LayerPlan& plan : layers_)
        for (const ChannelPlan& c : plan.channels) plan.channelBytes += c.length;
}

// The size as stored in the layer info's length field, final padding included but not the field
// itself.
int64_t LayeredDocumentWriter::layerInfoBytes(const FormatWidths&) const {
    if (layers_.empty()) return 0;  // no count either: readers refuse a count of 0
    int64_t bytes = 2;  // the layer count
    for (const LayerPlan& p : layers_) bytes += p.recordBytes + p.channelBytes;
    // Rounds up to a multiple of 4: 70 becomes 72, and 72 stays as it is.
    return (bytes + 3) & ~int64_t{3};
}

// Writes exactly `length` bytes unless the run aborts; a length of 0 writes nothing.
void LayeredDocumentWriter::copyInput(int64_t offset, int64_t length, ChannelWriter& out) {
    for (int64_t at = offset; at < offset + length && !repair_.aborted();) {
        std::vector<uint8_t> bytes = repair_.fileHandle.readAt(at, std::min(kCopyBlock, offset + length - at));
        if (bytes.empty()) {
            // The input ended (it was checked before): keep every length true.
            bytes.assign(static_cast<size_t>(std::min(kCopyBlock, offset + length - at)), 0);
        }
        out.writeRaw(bytes.data(), bytes.size());
        at += static_cast<int64_t>(bytes.size());
    }
}

void LayeredDocumentWriter::writeExtra(const LayerPlan& plan, const FormatWidths& target, ChannelWriter& out) {
    const LayerExtraData& e = plan.layer->extra;
    if (plan.extra.chain) {
        if (target.version == source_.version) {
            copyInput(e.extra.offset, e.extra.length, out);
            return;
        }
        // Into version 2: some keys' lengths become 8 bytes.
        copyInput(e.extra.offset, e.nameField.end() - e.extra.offset, out);
        // Signature and key take the first 8 bytes, then comes the length in its new width. The
        // copy runs on to the start of the next block, so any bytes between a block's data and
        // that start come along.
        for (const KeyBlock& b : e.blocks) {
            copyInput(b.start, 8, out);
            putBytes(out, static_cast<uint64_t>(b.dataLength), longInVersion2(b) ? 8 : 4);
            copyInput(b.dataOffset, b.next - b.dataOffset, out);
        }
        return;
    }
    // Starting 4 bytes early takes the stored length field along with the data.
    if (e.maskDataFound) {
        copyInput(e.maskData.offset - 4, 4 + e.maskData.length, out);
    } else {
        const std::vector<uint8_t> mask = synthesisedMaskData(*plan.layer);
        out.writeRaw(mask.data(), mask.size());
    }
    if (e.maskDataFound && e.blendingRangesFound) copyInput(e.blendingRanges.offset - 4, 4 + e.blendingRanges.length, out);
    else putBytes(out, 0, 4);
    if (e.nameFound) copyInput(e.nameField.offset, e.nameField.length, out);
    else putBytes(out, 0, 4);
}

void LayeredDocumentWriter::writeRecord(const LayerPlan& plan, const FormatWidths& target, ChannelWriter& out) {
    const SalvagedLayer& layer = *plan.layer;
    const Rect& b = layer.record.bounds;
    std::vector<uint8_t> bytes;
    put(bytes, static_cast<uint32_t>(b.top), 4);
    put(bytes, static_cast<uint32_t>(b.left), 4);
    put(bytes, static_cast<uint32_t>(b.bottom), 4);
    put(bytes, static_cast<uint32_t>(b.right), 4);
    put(bytes, layer.channels.size(), 2);
    for (size_t i = 0; i < layer.channels.size(); ++i) {
        put(bytes, static_cast<uint16_t>(layer.channels[i].id), 2);
        // This is the planned length, not the stored one: a channel coded afresh usually differs
        // in size, and readers find the next channel by adding up these lengths.
        put(bytes, static_cast<uint64_t>(plan.channels[i].length), target.lengthBytes());
    }
    bytes.insert(bytes.end(), {'8', 'B', 'I', 'M'});
    bytes.insert(bytes.end(), layer.extra.blendKey, layer.extra.blendKey + 4);
    bytes.push_back(layer.extra.opacity);
    bytes.push_back(layer.extra.clipping);
    bytes.push_back(layer.extra.flags);
    bytes.push_back(0);
    // The extra data's length takes 4 bytes in both versions, unlike the channel lengths above.
    put(bytes, static_cast<uint64_t>(plan.extra.length), 4);
    out.writeRaw(bytes.data(), bytes.size());
    writeExtra(plan, target, out);
}

// True only when the composite document holds all rows of all channels. Before write() has set the
// source and the available bytes, the answer is false.
bool LayeredDocumentWriter::compositeComplete() const {
    const int64_t planeBytes = saturatingProduct(height_, rowBytesFor(width_, depth_));
    return !compositeSource_.empty() && compositeAvailable_ >= saturatingProduct(planeBytes, channels_);
}

// Decides whether a composite built from the flattening would stay within a budget tied to the
// input's size. When layers blend, the rows are not known yet, so only the smallest possible
// result is tested; the actual one may be larger.
bool LayeredDocumentWriter::flatteningFits(const FormatWidths& target) const {
    // A damaged header can announce a canvas no file of this size could
    // have described: even coded at its best, the composite would have to
    // fit the bound of what the rest of the run can write.
    const int64_t rowBytes = rowBytesFor(width_, depth_);
    // The added 1 MiB keeps small inputs from being refused for modest canvases.
    const int64_t budget = saturatingProduct(repair_.fileSize, kFlatteningBudget) + (1 << 20);
    const bool packBits = compositeRowsPackBits(target);
    const Flattening flattening({width_, height_, static_cast<int>(channels_), depth_, mode_}, salvaged_);
    if (!flattening.blends()) {
        // The canvas gets white, row for row: its size is known exactly. A
        // 32-bit white (1.0f) repeats every 4 bytes and does not code small.
        if (rowBytes > budget) return false;
        int64_t total = 0;
        std::vector<uint8_t> row, coded;
        for (int64_t c = 0; c < channels_ && total <= budget; ++c) {
            flattening.whiteRow(static_cast<int>(c), row);
            coded.clear();
            if (packBits) packBitsEncode(row.data(), row.size(), coded);
            const int64_t codedRow = packBits ? target.rowCountBytes() + static_cast<int64_t>(coded.size()) : rowBytes;
            const int64_t part = saturatingProduct(codedRow, height_);
            // Compares with what is left of the budget instead of adding first, so a saturated
            // part cannot overflow the sum; budget + 1 marks the total as too large and ends the
            // loop.
            total = part > budget - total ? budget + 1 : total + part;
        }
        return total <= budget;
    }
    // PackBits needs at least 2 bytes for each run of up to 128 equal bytes: a row of 300 bytes
    // needs three runs, 6 bytes, plus its entry in the row table.
    const int64_t bestRow = packBits ? target.rowCountBytes() + 2 * ((rowBytes + 127) / 128) : rowBytes;
    const int64_t best = saturatingProduct(saturatingProduct(bestRow, height_), channels_);
    return best <= budget;
}

bool LayeredDocumentWriter::compositeRowsPackBits(const FormatWidths& target) const {
    // 1-bit rows raw: they are small, and some readers size coded 1-bit rows
    // wrongly. Rows whose coding could not be counted: raw.
    const int64_t rowBytes = rowBytesFor(width_, depth_);
    // Tests the longest coding a row could get, so no row's coded size can overflow its table
    // entry whatever the pixels are.
    return depth_ != 1 && static_cast<int64_t>(packBitsBound(static_cast<size_t>(rowBytes))) <= target.maxRowCount();
}

// Hands one channel's rows to `sink` from top to bottom: first those the composite document holds,
// then the flattening's for the rest. A false from `sink` stops the salvaged rows.
// writeComposite() runs this twice for PackBits and needs the same rows both times.
void LayeredDocumentWriter::compositeRows(int64_t channel, const Flattening& flattening,
                                          const std::function<bool(const std::vector<uint8_t>&)>& sink) const {
    const int64_t rowBytes = rowBytesFor(width_, depth_);
    const int64_t planeBytes = saturatingProduct(height_, rowBytes);
    // The planes lie one after another, so this is what remains from this channel's start; it can
    // exceed a plane or be negative. With 100 rows of 10 bytes and 1250 bytes available, channel 0
    // has all 100 rows, channel 1 has 25 and channel 2 has none.
    const int64_t inPlane = compositeAvailable_ - channel * planeBytes;
    // Rows without bytes count as salvaged, which also avoids a division by zero.
    const int64_t salvagedRows = rowBytes > 0 ? std::clamp<int64_t>(inPlane / rowBytes, 0, height_) : height_;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    if (salvagedRows > 0) {
        ReadHandle composite(compositeSource_);
        for (int64_t y = 0; y < salvagedRows; ++y) {
            const int64_t got = composite.readAt(compositeLeadIn_ + channel * planeBytes + y * rowBytes, row.data(), rowBytes);
            // Bytes a short or failed read did not deliver become zero, so the row does not keep
            // those of the row before.
            std::fill(row.begin() + std::max<int64_t>(got, 0), row.end(), 0);
            if (!sink(row)) return;
        }
    }
    flattening.rows(static_cast<int>(channel), salvagedRows,
                    [&](int64_t, const std::vector<uint8_t>& flat) { return sink(flat); });
}

void LayeredDocumentWriter::writeComposite(const FormatWidths& target, ChannelWriter& out) {
    const int64_t rowBytes = rowBytesFor(width_, depth_);
    const int64_t planeBytes = saturatingProduct(height_, rowBytes);
    if (compositeComplete()) {
        // Every row salvaged: the composite document's image data as they are.
        static const uint8_t raw[2] = {0, 0};
        out.writeRaw(raw, 2);
        ReadHandle composite(compositeSource_);
        const int64_t total = saturatingProduct(planeBytes, channels_);
        // The direct transfer may stop early; the loop after it supplies the rest through a
        // buffer, with zeros where the source gives nothing, so the image data keep their full
        // size.
        int64_t done = out.writeFromFile(composite, compositeLeadIn_, total);
        while (done < total && !repair_.aborted()) {
            std::vector<uint8_t> bytes = composite.readAt(compositeLeadIn_ + done, std::min(kCopyBlock, total - done));
            if (bytes.empty()) bytes.assign(static_cast<size_t>(std::min(kCopyBlock, total - done)), 0);
            out.writeRaw(bytes.data(), bytes.size());
            done += static_cast<int64_t>(bytes.size());
        }
        return;
    }

    // The salvaged rows of each channel, then the flattening's: PackBits
    // coded (white and flat areas take little room), the row table written
    // in a first pass and the rows in a second, so no table is held.
    const Flattening flattening({width_, height_, static_cast<int>(channels_), depth_, mode_}, salvaged_);
    const bool packBits = compositeRowsPackBits(target);
    const uint8_t code[2] = {0, static_cast<uint8_t>(packBits ? 1 : 0)};
    out.writeRaw(code, 2);
    std::vector<uint8_t> coded;
    if (packBits) {
        // The format puts the row sizes of all channels ahead of the first row's data, so this
        // pass goes through every channel before any row is written.
        for (int64_t c = 0; c < channels_ && !repair_.aborted(); ++c)
            compositeRows(c, flattening, [&](const std::vector<uint8_t>& row) {
                coded.clear();
                packBitsEncode(row.data(), row.size(), coded);
                putBytes(out, coded.size(), target.rowCountBytes());
                return !repair_.aborted();
            });
    }
    // Codes the same rows again in the same order, which is what makes the sizes in the table
    // true.
    for (int64_t c = 0; c < channels_ && !repair_.aborted(); ++c)
        compositeRows(c, flattening, [&](const std::vector<uint8_t>& row) {
            if (packBits) {
                coded.clear();
                packBitsEncode(row.data(), row.size(), coded);
                out.writeRaw(coded.data(), coded.size());
            } else {
                out.writeRaw(row.data(), row.size());
            }
            return !repair_.aborted();
        });
}

// The limit is version 2's even for a version 1 source, because planTarget() can change the
// version. A width or height of 0 passes.
bool LayeredDocumentWriter::headerWritable() const {
    // A header no reader could take (the header test is the caller's; a
    // damaged header may still come this far) gives no document.
    const int64_t maxSide = psd::kVersion2Widths.maxSide;
    return channels_ >= 1 && channels_ <= kMaxChannels && height_ >= 0 && width_ >= 0 && height_ <= maxSide &&
           width_ <= maxSide && psd::isKnownDepth(static_cast<uint16_t>(depth_)) &&
           psd::isKnownColourMode(static_cast<uint16_t>(mode_));
}

FormatWidths LayeredDocumentWriter::planTarget() {
    // Version 2 when the source is one, a side is too long for version 1,
    // or a length does not fit.
    const int64_t version1MaxSide = psd::kVersion1Widths.maxSide;
    // Starts from the narrowest version the sides allow; whether the lengths fit too is known only
    // once the layers are planned.
    FormatWidths target{source_.version == psd::Version::Psb || width_ > version1MaxSide || height_ > version1MaxSide
                            ? psd::Version::Psb
                            : psd::Version::Psd};
    planLayers(target);
    if (target.version == psd::Version::Psd) {
        // The section length written by writeFront() is the layer info plus 8 in version 1, so
        // adding 12 stays just above it.
        int64_t widest = layerInfoBytes(target) + 4 + 4 + 4;
        for (const LayerPlan& p : layers_)
            for (const ChannelPlan& c : p.channels) widest = std::max(widest, c.length);
        if (widest > psd::kVersion1MaxLength) {
            target.version = psd::Version::Psb;
            // Everything is planned anew, since length fields, row counts and long blocks change
            // size with the version and a channel may now be coded another way.
            planLayers(target);
        }
    }
    return target;
}

// The suffix follows the target version, so a plan made for the other version differs in its path
// as well.
std::string LayeredDocumentWriter::pathFor(const FormatWidths& target) const {
    return repair_.recoverFileLocationField + "/" + repair_.fileName +
           (target.version == psd::Version::Psb ? "_layered.psb" : "_layered.psd");
}

// Writes all that lies between the file header and the first channel's data. Its size must equal
// what channelDataOffset() computes, less the header, so a change to one needs the same change in
// the other.
void LayeredDocumentWriter::writeFront(const FormatWidths& target, ChannelWriter& out) {
    putBytes(out, static_cast<uint64_t>(colourModeLength_), 4);
    // Colour mode data start at byte 30, after the 26-byte header and their own 4-byte length.
    copyInput(30, colourModeLength_, out);

    int64_t resourceBytes = 0;
    for (const ByteRange& r : resources_) resourceBytes += r.length;
    putBytes(out, static_cast<uint64_t>(resourceBytes), 4);
    for (const ByteRange& r : resources_) copyInput(r.offset, r.length, out);

    const int64_t layerInfo = layerInfoBytes(target);
    const int w = target.lengthBytes();
    // The section holds the layer info's length field, the layer info and the 4-byte length of the
    // global mask: with 4-byte lengths, a layer info of 1000 gives 1008.
    putBytes(out, static_cast<uint64_t>(w + layerInfo + 4), w);  // the layer and mask section
    putBytes(out, static_cast<uint64_t>(layerInfo), w);
    // A negative count is stored in two's complement: three layers with the sign set become FF FD.
    if (!layers_.empty()) putBytes(out, static_cast<uint16_t>(layerCountSign_ * static_cast<int>(layers_.size())), 2);
    for (const LayerPlan& p : layers_) {
        writeRecord(p, target, out);
        if (!p.extra.chain)
            logLine("layered: layer=%lld extra_data=damaged kept=\"mask data, blending ranges, name\"",
                    static_cast<long long>(&p - layers_.data()));
    }
}

// Adds up the front's parts without writing them. In version 1, with no colour data and no
// resources, the records start at 26 + 4 + 4 + 8 + 2 = 44. It needs the results of planDocument().
int64_t LayeredDocumentWriter::channelDataOffset(const FormatWidths& target) const {
    int64_t offset = psd::kHeaderSize + 4 + colourModeLength_ + 4;
    for (const ByteRange& r : resources_) offset += r.length;
    offset += 2 * target.lengthBytes() + (layers_.empty() ? 0 : 2);
    for (const LayerPlan& p : layers_) offset += p.recordBytes;
    return offset;
}

// Lists where each channel's bytes come from, in the order they are written, so the pieces lie end
// to end from the base offset. One channel that must be coded afresh makes the whole answer empty,
// because a copy of stored bytes alone could not form the document.
std::optional<StoredChannelsPlan> LayeredDocumentWriter::storedChannelsPlan(const FormatWidths& target) const {
    StoredChannelsPlan plan{pathFor(target), channelDataOffset(target), {}, 0};
    for (const LayerPlan& p : layers_) {
        for (size_t i = 0; i < p.channels.size(); ++i) {
            const ChannelPlan& c = p.channels[i];
            const ByteRange& stored = p.layer->channels[i].stored;
            if (c.kind == ChannelPlan::Kind::Stored && c.length == stored.length) {
                plan.pieces.push_back({stored.offset, stored.length});
            } else if (c.kind == ChannelPlan::Kind::Raw && c.length == 2 && p.shapes[i].bytes() == 0) {
                // An offset of -1 stands for an empty raw channel: the copying thread then writes
                // two zero bytes, the raw compression code, and reads no input.
                plan.pieces.push_back({-1, 2});
            } else {
                return std::nullopt;  // coded afresh from the salvaged plane
            }
            plan.total += c.length;
        }
    }
    return plan;
}

// Must run before channelDataOffset() or writeFront(), which use the colour data length, the
// resources and the layer plans set here.
FormatWidths LayeredDocumentWriter::planDocument() {
    colourModeLength_ = repair_.colourModeLengthForOutput();
    findResources();
    return planTarget();
}

// Plans without writing, for the copy started ahead. The composite and the sign of the layer count
// play no part, since neither moves the channel data.
std::optional<StoredChannelsPlan> LayeredDocumentWriter::storedChannelsPlan() {
    if (!headerWritable() || salvaged_.empty()) return std::nullopt;
    return storedChannelsPlan(planDocument());
}

bool LayeredDocumentWriter::writeFrontBefore(const StoredChannelsPlan& plan, const std::vector<uint8_t>& header,
                                             const FormatWidths& target) {
    PlacedChannelIo io(repair_.fileHandle.duplicate(), repair_.fileSize, psd::widthsFor(source_.version), plan.path);
    AppendHandle unused;
    {
        ChannelWriter front(io, unused);
        front.writeRaw(header.data(), header.size());
        writeFront(target, front);
    }
    return !io.aborted() && io.written() == plan.base;
}

// Gives the document's path, or an empty string when none was written. The size checks come before
// the file is created, so a refused document leaves nothing behind at its path.
std::string LayeredDocumentWriter::write() {
    if (repair_.aborted()) return {};
    if (!headerWritable()) return {};
    if (salvaged_.empty() && repair_.mainFileArray.empty()) return {};
    repair_.flushOutput();  // the salvaged documents are read back

    const FormatWidths target = planDocument();
    if (!repair_.mainFileArray.empty()) {
        compositeSource_ = repair_.mainFileArray.front();
        // The composite document's lead-in: longer when it is a version-2
        // document (a side over 30000).
        uint8_t head[psd::kHeaderSize] = {};
        ReadHandle(compositeSource_).readAt(0, head, sizeof head);
        compositeLeadIn_ = psd::leadInFixedSize(psd::HeaderView(head).layoutVersion()) + colourModeLength_;
        // Only bytes after the lead-in count as pixels; a composite document shorter than that
        // counts as holding none.
        compositeAvailable_ = std::max<int64_t>(0, files::size(compositeSource_) - compositeLeadIn_);
    }

    // The stored layer count is negative when the first alpha channel holds
    // the merged transparency; kept when it still counts these records.
    uint8_t count[2];
    // The layer count follows two length fields, the section's and the layer info's, both in the
    // source's width.
    const int64_t countAt = repair_.layerAndMaskOffset + 2 * source_.lengthBytes();
    if (repair_.fileHandle.readAt(countAt, count, 2) == 2 &&
        static_cast<int16_t>(be(count, 2)) == -static_cast<int16_t>(layers_.size()) && !layers_.empty())
        layerCountSign_ = -1;

    // Layers whose rectangles a damaged record inflated would be coded as
    // planes of zeros far larger than anything the file held.
    if (layerInfoBytes(target) > saturatingProduct(repair_.fileSize, kFlatteningBudget) + (1 << 20)) {
        logLine("layered: written=no reason=\"the layer records announce far more pixels than this file holds\"");
        return {};
    }
    // The flattening's size matters only when it has to supply rows.
    if (!compositeComplete() && !flatteningFits(target)) {
        logLine("layered: written=no reason=\"the header announces a %lldx%lld canvas this file cannot describe\"",
                static_cast<long long>(width_), static_cast<long long>(height_));
        return {};
    }

    const std::string path = pathFor(target);
    // Works on a copy, so the version set for this document does not change the run's own header.
    std::vector<uint8_t> header(repair_.fileHeaderInformation, repair_.fileHeaderInformation + 26);
    psd::HeaderEditor(header.data()).setVersion(target.version);
    if (!repair_.guardAllows(header.size())) return {};
    // Channel data written ahead, when they are this plan's, become the
    // document: its header and front go before them, unasked, while the
    // volume still has room for them and the composite twice over.
    std::optional<StoredChannelsPlan> stored = repair_.layeredAhead_ ? storedChannelsPlan(target) : std::nullopt;
    if (stored) {
        const uint64_t rest = saturatingAdd(static_cast<uint64_t>(stored->base), static_cast<uint64_t>(compositeAvailable_));
        // A saturated sum means the need cannot be expressed, and it counts as too little room.
        // The copy is then not taken, and the document is written in the ordinary way.
        const uint64_t needed = saturatingAdd(saturatingAdd(rest, rest), repair_.parallelMargin_);
        if (needed == UINT64_MAX || repair_.queryFreeSpace() <= needed) stored.reset();
    }
    // Waits for the copying thread. A returned path belongs to this method from here on, so it
    // must be renamed or removed.
    const std::string ahead = stored ? repair_.layeredAhead_->take(*stored) : std::string();
    const bool adopted = !ahead.empty() && files::renameOnSameVolume(ahead, path);
    if (!ahead.empty() && !adopted) (void)files::remove(ahead);
    if (adopted) {
        // Once the copy has the document's name there is no way back to ordinary writing, so a
        // failed front aborts the run and the removal further down clears the file away.
        if (!writeFrontBefore(*stored, header, target)) repair_.abortRun();
    } else if (!repair_.createSalvagedFile(path, header)) {
        return {};
    }
    {
        // Writing continues at the end of the file: after the header for a new document, or after
        // the last channel for an adopted one, which then needs only padding, mask length and
        // composite.
        AppendHandle handle(path);
        ChannelWriter out(repair_, handle);
        const int64_t layerInfo = layerInfoBytes(target);
        int64_t written = layers_.empty() ? 0 : 2;
        for (const LayerPlan& p : layers_) written += p.recordBytes + p.channelBytes;
        if (!adopted) {
            writeFront(target, out);
            // When the workers do not take the writing, the channels are written here in record
            // order, the order in which readers expect them.
            if (!writeChannelsOnWorkers(target, path, handle, out)) {
                LayeredChannelCoder coder(repair_.fileHandle, repair_.fileSize, source_, target);
                for (const LayerPlan& p : layers_)
                    for (size_t i = 0; i < p.channels.size() && !repair_.aborted(); ++i)
                        coder.write(p.layer->channels[i], p.shapes[i], p.channels[i], out);
            }
        }
        // The difference is 0 to 3 bytes, because layerInfoBytes() rounded this same sum up;
        // without layers both are 0.
        putBytes(out, 0, static_cast<int>(layerInfo - written));  // padding to a multiple of 4
        putBytes(out, 0, 4);                                       // no global layer mask
        writeComposite(target, out);
        // Comes before the test for an aborted run, so that a failure on the last buffered bytes
        // is still noticed.
        out.flush();
    }
    if (repair_.aborted()) {
        // A document cut short by a full disk would only mislead; one that
        // cannot be removed stays in the work folder, which goes with the run.
        (void)files::remove(path);
        return {};
    }
    repair_.channelsWrittenAhead = adopted;
    logLine("layered: written=yes layers=%zu composite=%s channels=%s", layers_.size(),
            compositeComplete() ? "salvaged" : "flattened", adopted ? "ahead" : "after");
    return path;
}

void Repair::layeredDocument() {
    layeredDocumentPath = LayeredDocumentWriter(*this).write();
    // Only a document that was really written gets an entry among the results.
    if (!layeredDocumentPath.empty()) resultDetails[layeredDocumentPath] = {"layered", ""};
}

}  // namespace belvix
