// A lost file header inferred from what the document still holds: the
// version from the record layout (4- or 8-byte channel lengths), the depth
// from a channel's data, the colour mode from the colour-channel count, the
// colour mode data and the ICC profile, the sides from the slices resource
// or the layers (placed at the origin), confirmed by the composite's data.
// What cannot be confirmed is marked unknown: the layers are salvaged by
// their own rectangles, and the composite is skipped rather than guessed.
#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "engine/ChannelWriter.h"
#include "engine/LayerRecord.h"
#include "engine/PackBits.h"
#include "engine/Repair.h"
#include "engine/Signatures.h"
#include "platform/Log.h"

namespace belvix {

namespace {
constexpr int kCandidates = 64;        // blend signatures tried per version
constexpr int kEnoughRecords = 8;      // records that settle the version
constexpr int kMaxExtraChannels = 4;   // alpha channels of a composite beyond the colour ones
constexpr int64_t kResourceScan = 1 << 20;  // bytes searched for a resource when the section is lost
constexpr int64_t kProbeLimit = 64 << 20;   // bytes the header test searches for records
constexpr int64_t kZipProbeLimit = 16 << 20;  // a zip channel inflated to learn the depth

bool plausibleSide(int64_t side, int64_t limit) { return side > 0 && side <= limit; }

// The colour space of an ICC profile (bytes 16..19 of it) as a colour mode.
int modeOfProfile(const uint8_t space[4]) {
    if (std::memcmp(space, "RGB ", 4) == 0) return int(psd::ColourMode::Rgb);
    if (std::memcmp(space, "CMYK", 4) == 0) return int(psd::ColourMode::Cmyk);
    if (std::memcmp(space, "GRAY", 4) == 0) return int(psd::ColourMode::Grayscale);
    if (std::memcmp(space, "Lab ", 4) == 0) return int(psd::ColourMode::Lab);
    return -1;
}
}  // namespace

int64_t Repair::findResource(uint16_t id, int64_t& dataLength) {
    // In the resources section when its length is plausible, else near the
    // start of the file.
    int64_t from = imageResourceOffset, length = sizeOfImageResource;
    if (from < psd::kHeaderSize || length <= 0 || from + length > fileSize) {
        from = psd::kHeaderSize;
        length = std::min<int64_t>(kResourceScan, fileSize - from);
    }
    const uint8_t pattern[6] = {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id)};
    std::vector<uint8_t> bytes = fileHandle.readAt(from, std::clamp<int64_t>(length, 0, kResourceScan * 16));
    for (size_t i = 0; i + 12 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, pattern, 6) != 0) continue;
        const size_t name = (1 + size_t(bytes[i + 6]) + 1) & ~size_t{1};
        const size_t size = i + 6 + name;
        if (size + 4 > bytes.size()) return 0;
        dataLength = psd::loadU32(bytes.data() + size);
        return from + int64_t(size) + 4;
    }
    return 0;
}

int Repair::depthOfChannel(const LayerRecord& record, int k, int64_t dataStart) {
    const ChannelEntry& channel = record.channels[k];
    const Rect& rect = record.rectFor(channel.id);
    if (channel.length < psd::kCompressionSize || rect.width() <= 0 || rect.height() <= 0) return 0;
    uint8_t code[psd::kCompressionSize];
    if (fileHandle.readAt(dataStart, code, sizeof code) < psd::kCompressionSize) return 0;
    int64_t rowBytes = 0;
    switch (static_cast<psd::Compression>(psd::loadU16(code))) {
        case psd::Compression::Raw: {
            const int64_t bytes = channel.length - psd::kCompressionSize;
            if (bytes % rect.height() != 0) return 0;
            rowBytes = bytes / rect.height();
            break;
        }
        case psd::Compression::RunLength: {
            // The first row: its byte count, then that many coded bytes.
            const int width = widths().rowCount;
            uint8_t count[4];
            if (fileHandle.readAt(dataStart + psd::kCompressionSize, count, width) < width) return 0;
            const int64_t coded = static_cast<int64_t>(psd::loadBigEndian(count, width));
            const int64_t rowsStart = dataStart + psd::kCompressionSize + saturatingProduct(width, rect.height());
            PackBitsReader reader(fileHandle, rowsStart, rowsStart + coded);
            std::vector<uint8_t> row(static_cast<size_t>(4 * rect.width() + 1));
            rowBytes = reader.read(row.data(), static_cast<int64_t>(row.size()));
            if (!reader.exhausted() && reader.read(row.data(), 1) > 0) return 0;  // longer than any depth allows
            break;
        }
        case psd::Compression::Zip:
        case psd::Compression::ZipWithPrediction: {
            // The whole plane inflated, never more than 32-bit samples fill.
            const int64_t limit = saturatingProduct(rect.height(), 4 * rect.width()) + 1;
            const int64_t compressed = std::min<int64_t>(channel.length - psd::kCompressionSize, kZipProbeLimit);
            if (limit > kZipProbeLimit) return 0;
            std::vector<uint8_t> in = fileHandle.readAt(dataStart + psd::kCompressionSize, compressed);
            std::vector<uint8_t> out(static_cast<size_t>(limit));
            uLongf produced = static_cast<uLongf>(out.size());
            if (uncompress(out.data(), &produced, in.data(), static_cast<uLong>(in.size())) != Z_OK) return 0;
            if (static_cast<int64_t>(produced) % rect.height() != 0) return 0;
            rowBytes = static_cast<int64_t>(produced) / rect.height();
            break;
        }
        default:
            return 0;
    }
    for (int depth : {8, 16, 32, 1})
        if (rowBytes == rowBytesFor(rect.width(), depth)) return depth;
    return 0;
}

bool Repair::compositeFitsHeader(int64_t offset) {
    // The first row must decode to the header's row length as well.
    if (compositeFitAt(offset) != CompositeFit::Exact) return false;
    const psd::HeaderView header(fileHeaderInformation);
    uint8_t code[psd::kCompressionSize] = {0xFF, 0xFF};  // a field cut off counts as neither code
    fileHandle.readAt(offset, code, sizeof code);
    if (psd::loadU16(code) != uint16_t(psd::Compression::RunLength)) return true;
    const int width = widths().rowCount;
    uint8_t count[4];
    if (fileHandle.readAt(offset + psd::kCompressionSize, count, width) < width) return false;
    const int64_t rowBytes = rowBytesFor(header.width(), header.depth());
    const int64_t rowsStart =
        offset + psd::kCompressionSize + saturatingProduct(saturatingProduct(header.channels(), header.height()), width);
    const int64_t coded = static_cast<int64_t>(psd::loadBigEndian(count, width));
    PackBitsReader reader(fileHandle, rowsStart, rowsStart + coded);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes + 1));
    return reader.read(row.data(), rowBytes + 1) == rowBytes;
}

bool Repair::rowTableToEnd(int64_t offset, int64_t& rows, int64_t& firstRowBytes) {
    uint8_t code[psd::kCompressionSize];
    if (fileHandle.readAt(offset, code, sizeof code) < psd::kCompressionSize ||
        psd::loadU16(code) != uint16_t(psd::Compression::RunLength))
        return false;
    const int width = widths().rowCount;
    const int64_t table = offset + psd::kCompressionSize;
    int64_t sum = 0, first = -1;
    for (int64_t k = 0; table + (k + 1) * width <= fileSize && !aborted();) {
        const std::vector<uint8_t> chunk = fileHandle.readAt(table + k * width, 4096 / width * width);
        if (chunk.size() < static_cast<size_t>(width)) return false;
        for (size_t i = 0; i + static_cast<size_t>(width) <= chunk.size(); i += static_cast<size_t>(width), ++k) {
            const int64_t count = static_cast<int64_t>(psd::loadBigEndian(chunk.data() + i, width));
            if (first < 0) first = count;
            sum += count;
            const int64_t end = table + (k + 1) * width + sum;
            if (end == fileSize) {
                rows = k + 1;
                // The first row, decoded.
                const int64_t rowsStart = table + rows * width;
                PackBitsReader reader(fileHandle, rowsStart, rowsStart + first);
                std::vector<uint8_t> row(static_cast<size_t>(4 * psd::kVersion2Widths.maxSide));
                firstRowBytes = reader.read(row.data(), static_cast<int64_t>(row.size()));
                return firstRowBytes > 0;
            }
            if (end > fileSize) return false;
        }
    }
    return false;
}

bool Repair::inferHeader(bool probeOnly) {
    const psd::HeaderView damaged(fileHeaderInformation);
    uint8_t header[psd::kHeaderSize] = {'8', 'B', 'P', 'S'};
    psd::HeaderEditor fields(header);
    // Fields of the damaged header that are still plausible are kept.
    const bool versionKept = damaged.version() == 1 || damaged.version() == 2;
    fields.setVersion(versionKept ? damaged.layoutVersion() : psd::Version::Psd);
    const bool depthKept = psd::isKnownDepth(damaged.depth());
    fields.setDepth(depthKept ? damaged.depth() : 8);
    const bool modeKept = psd::isKnownColourMode(damaged.mode()) && damaged.mode() != 0;
    fields.setMode(modeKept ? damaged.mode() : uint16_t(psd::ColourMode::Rgb));
    const int64_t maxSide = psd::kVersion2Widths.maxSide;
    const bool sidesKept = plausibleSide(damaged.height(), maxSide) && plausibleSide(damaged.width(), maxSide);
    const bool channelsKept = damaged.channels() >= 1 && damaged.channels() <= psd::kMaxChannels;
    if (sidesKept) {
        fields.setHeight(uint64_t(damaged.height()));
        fields.setWidth(uint64_t(damaged.width()));
    }
    if (channelsKept) fields.setChannels(damaged.channels());
    std::memcpy(fileHeaderInformation, header, sizeof header);
    compositeSizeKnown_ = false;

    // The version whose record layout the first blend signatures fit.
    LayerRecordReader reader(*this);
    LayerRecord record;
    int best = -1;
    psd::Version version = fields.layoutVersion();
    for (psd::Version v : {psd::Version::Psd, psd::Version::Psb}) {
        fields.setVersion(v);
        std::memcpy(fileHeaderInformation, header, sizeof header);
        int accepted = 0;
        // The header test only looks near the start: a large file that is
        // no document at all must not be read whole.
        const int64_t limit = probeOnly ? std::min(fileSize, kProbeLimit) : fileSize;
        int64_t p = findSignatureInFile(fileHandle, psd::kHeaderSize, limit, psd::kBlockSignature, 8, signatures::isBlendModeKey);
        for (int tried = 0; p >= 0 && tried < kCandidates && accepted < kEnoughRecords && !aborted(); ++tried) {
            if (reader.read(p, record, false)) ++accepted;
            p = findSignatureInFile(fileHandle, p + 1, limit, psd::kBlockSignature, 8, signatures::isBlendModeKey);
        }
        if (accepted > best || (accepted == best && versionKept && v == damaged.layoutVersion())) {
            best = accepted;
            version = v;
        }
    }
    fields.setVersion(version);
    std::memcpy(fileHeaderInformation, header, sizeof header);

    // The sections as far as their lengths still lead.
    layerAndMaskOffset = imageResourceOffset + sizeOfImageResource + psd::kShortLengthSize;
    const bool resourcesIntact = resourcesEndByBlocks() != 0;
    if (best <= 0 && !resourcesIntact) return false;  // nothing recognisable
    if (probeOnly) return true;

    bool depthKnown = depthKept;
    int colourChannels = 0;
    int64_t unionHeight = 0, unionWidth = 0;
    int64_t endBeforeRecords = 0;
    std::vector<PlacedRecord> records;
    if (best > 0) {
        noOfLayer = countAndFindOffsetOf8BIMnorm(psd::kHeaderSize, fileSize - psd::kHeaderSize);
        const int64_t storedEnd = layerAndMaskOffset + widths().sectionLength + readSectionLengthAt(layerAndMaskOffset);
        const int64_t filterMask = search_8BIMFMsk(psd::kHeaderSize, fileSize - psd::kHeaderSize);
        records = placeLayerRecords(filterMask, storedEnd);
        int depth = 0;
        for (const PlacedRecord& placed : records) {
            const LayerRecord& r = placed.record;
            if (!placed.known) continue;
            unionHeight = std::max(unionHeight, r.bounds.bottom);
            unionWidth = std::max(unionWidth, r.bounds.right);
            if (colourChannels == 0 && r.bounds.width() > 0 && r.bounds.height() > 0) colourChannels = r.colourChannelCount();
            int64_t at = placed.dataStart;
            for (int k = 0; k < r.count && depth == 0 && at >= 0; ++k) {
                depth = depthOfChannel(r, k, at);
                at += r.channels[k].length;
            }
        }
        if (!records.empty() && records.front().record.count > 0) {
            const LayerRecord& first = records.front().record;
            endBeforeRecords =
                layerAndMaskEndBefore(first.signature - widths().channelEntry() * first.count - psd::kRectAndCountSize);
        }
        if (!depthKept && depth != 0) {
            fields.setDepth(uint16_t(depth));
            depthKnown = true;
        }
    }

    // The colour mode: the ICC profile's colour space, else the colour
    // channels and the colour mode data.
    if (!modeKept) {
        int mode = -1;
        int64_t length = 0;
        const int64_t profile = findResource(psd::kIccProfileResource, length);
        uint8_t space[4];
        if (profile != 0 && length >= 20 && fileHandle.readAt(profile + 16, space, 4) == 4) mode = modeOfProfile(space);
        const int64_t colourModeData = colorModeSize - psd::kShortLengthSize;
        if (mode < 0) {
            if (colourChannels == 1) mode = colourModeData > 0 ? int(psd::ColourMode::Duotone) : int(psd::ColourMode::Grayscale);
            else if (colourChannels == 4) mode = int(psd::ColourMode::Cmyk);
            else if (colourModeData == 768) mode = int(psd::ColourMode::Indexed);
            else mode = int(psd::ColourMode::Rgb);
        }
        fields.setMode(uint16_t(mode));
        if (colourChannels == 0) colourChannels = mode == 4 ? 4 : (mode == 3 || mode == 9) ? 3 : 1;
    }
    if (colourChannels == 0) colourChannels = 3;

    // The sides: the slices resource, else the layers from the origin.
    int64_t height = sidesKept ? damaged.height() : 0, width = sidesKept ? damaged.width() : 0;
    int64_t length = 0;
    const int64_t slices = findResource(psd::kSlicesResource, length);
    uint8_t bounds[20];
    if (!sidesKept && slices != 0 && length >= 20 && fileHandle.readAt(slices, bounds, 20) == 20 &&
        psd::loadU32(bounds) == 6) {
        // Version, then top, left, bottom, right of the slices' bounds.
        height = psd::loadI32(bounds + 12) - psd::loadI32(bounds + 4);
        width = psd::loadI32(bounds + 16) - psd::loadI32(bounds + 8);
    }
    if (!plausibleSide(height, maxSide) || !plausibleSide(width, maxSide)) {
        height = unionHeight;
        width = unionWidth;
    }

    // Confirmed by the composite: its data must fit these sides for one
    // channel count, at one of the offsets the sections give.
    const int64_t candidates[] = {layerAndMaskOffset + widths().sectionLength + readSectionLengthAt(layerAndMaskOffset),
                                  endBeforeRecords, sectionEndByResources()};
    if (plausibleSide(height, maxSide) && plausibleSide(width, maxSide)) {
        fields.setHeight(uint64_t(height));
        fields.setWidth(uint64_t(width));
        std::vector<int> counts;
        if (channelsKept) counts.push_back(damaged.channels());
        for (int extra = 0; extra <= kMaxExtraChannels; ++extra) counts.push_back(colourChannels + extra);
        // Without a depth from the layers, only run-length rows tell it
        // (raw data of 16 bits fit 8 bits and twice the channels as well).
        std::vector<uint16_t> depths = {fields.depth()};
        if (!depthKnown) depths = {8, 16, 32, 1};
        for (uint16_t depth : depths) {
            fields.setDepth(depth);
            for (int channels : counts) {
                fields.setChannels(uint64_t(channels));
                std::memcpy(fileHeaderInformation, header, sizeof header);
                for (int64_t offset : candidates) {
                    uint8_t code[psd::kCompressionSize] = {};
                    fileHandle.readAt(offset, code, sizeof code);
                    const bool told = depthKnown || psd::loadU16(code) == uint16_t(psd::Compression::RunLength);
                    if (offset != 0 && told && compositeFitsHeader(offset)) {
                        compositeSizeKnown_ = true;
                        inferredImageOffset_ = offset;
                        break;
                    }
                }
                if (compositeSizeKnown_) break;
            }
            if (compositeSizeKnown_) break;
        }
        if (!compositeSizeKnown_) fields.setDepth(depths.front());
        if (!compositeSizeKnown_) fields.setChannels(uint64_t(channelsKept ? damaged.channels() : colourChannels));
    }
    // Without sides the layers confirm: the composite's own row table. Its
    // rows reach the end of the file (channels x height of them), and its
    // first row decodes to the width; the channel count must leave a height
    // that holds every layer, and be the only one that does.
    for (int64_t offset : candidates) {
        if (compositeSizeKnown_ || !depthKnown || fields.depth() == 1 || offset == 0) break;
        int64_t rows = 0, rowBytes = 0;
        if (!rowTableToEnd(offset, rows, rowBytes)) continue;
        const int64_t bytesPerSample = fields.depth() / 8;
        if (rowBytes % bytesPerSample != 0) continue;
        const int64_t w = rowBytes / bytesPerSample;
        int found = 0, channels = 0;
        for (int ch = colourChannels; ch <= colourChannels + kMaxExtraChannels; ++ch) {
            if (rows % ch != 0) continue;
            const int64_t h = rows / ch;
            if (h < unionHeight || w < unionWidth || !plausibleSide(h, maxSide) || !plausibleSide(w, maxSide)) continue;
            if (h == unionHeight && w == unionWidth) {
                found = 1;
                channels = ch;
                break;
            }
            ++found;
            channels = ch;
        }
        if (found != 1) continue;
        fields.setChannels(uint64_t(channels));
        fields.setHeight(uint64_t(rows / channels));
        fields.setWidth(uint64_t(w));
        std::memcpy(fileHeaderInformation, header, sizeof header);
        if (compositeFitsHeader(offset)) {
            compositeSizeKnown_ = true;
            inferredImageOffset_ = offset;
        }
    }
    std::memcpy(fileHeaderInformation, header, sizeof header);
    const psd::HeaderView inferred(fileHeaderInformation);
    logLine("header: inferred version=%d channels=%d width=%lld height=%lld depth=%d mode=%d composite_size=%s",
            int(inferred.version()), int(inferred.channels()), static_cast<long long>(inferred.width()),
            static_cast<long long>(inferred.height()), int(inferred.depth()), int(inferred.mode()),
            compositeSizeKnown_ ? "known" : "unknown");
    return true;
}

}  // namespace belvix
