#include "engine/LayerRecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ChannelWriter.h"
#include "engine/LayerIo.h"

namespace belvix {

namespace {

constexpr int64_t kHeaderEnd = psd::kHeaderSize;  // nothing of a record lies inside the file header
constexpr int64_t kRectAndCountSize = psd::kRectAndCountSize;
constexpr int64_t kCoordinateLimit = psd::kVersion2Widths.maxSide;  // the format's largest canvas side

bool plausibleId(int16_t id) { return psd::isPlausibleChannelId(id); }

int64_t be32(const uint8_t* p) { return psd::loadI32(p); }

// What a channel's plane can take stored, at most, in any coding: samples of
// up to 4 bytes; PackBits adds a byte per 128 and a row count per row,
// deflate a few bytes per block and its frame.
constexpr int64_t kWidestSample = 4;
constexpr int64_t kCodingOverheadShare = 64;
constexpr int64_t kCodingOverheadFixed = 64;
// A plane larger than this many times the file would be nearly all zeros
// filled in by the salvage (what the decoder pads a plane cut short with).
constexpr int64_t kMostZerosPerInputByte = 64;

Rect rectAt(const uint8_t* p) { return {be32(p), be32(p + 4), be32(p + 8), be32(p + 12)}; }

}  // namespace

int LayerRecord::colourChannelCount() const {
    return static_cast<int>(std::count_if(channels, channels + count, [](const ChannelEntry& c) { return c.id >= 0; }));
}

bool LayerRecord::hasNegativeChannel() const {
    return std::any_of(channels, channels + count, [](const ChannelEntry& c) { return c.id < 0; });
}

const Rect& LayerRecord::rectFor(int16_t id) const {
    if (id == psd::kLayerMask) return layerMask;
    if (id == psd::kRealUserMask) return userMask;
    return bounds;
}

bool LayerRecordReader::read(int64_t S, LayerRecord& record, bool pollFlags) {
    // Channel-list entries: id and a 4-byte length (version 2: 8 bytes).
    const psd::Widths widths = io_.widths();
    const int64_t entrySize = widths.channelEntry();
    // Everything the check needs before S, read at once: up to 56 entries,
    // the count and the rectangle, never below the header.
    const int64_t span = kRectAndCountSize + entrySize * LayerRecord::kMaxChannels;
    const int64_t from = std::max(kHeaderEnd, S - span);
    if (S - from < kRectAndCountSize + entrySize) return false;
    std::vector<uint8_t> before = io_.input().readAt(from, S - from);
    if (static_cast<int64_t>(before.size()) != S - from) return false;
    auto at = [&](int64_t offset) { return before.data() + (offset - from); };  // offset in the file
    auto fits = [&](int n) { return S - entrySize * n - kRectAndCountSize >= from; };
    auto idAt = [&](int64_t offset) { return psd::loadI16(at(offset)); };
    auto countFor = [&](int n) { return idAt(S - entrySize * n - 2); };

    // The walk back from the last entry over ids rising by exactly one.
    int n = 1;
    int16_t expected = idAt(S - entrySize);
    while (n < LayerRecord::kMaxChannels && fits(n + 1)) {
        if (io_.aborted()) break;
        if (pollFlags && io_.stopRequestedAfterPause()) return false;
        const int16_t id = idAt(S - entrySize * (n + 1));
        if (id != static_cast<int16_t>(expected - 1)) break;
        expected = id;
        ++n;
    }
    if (!fits(n) || countFor(n) != n) {
        // Real writers list channels in other orders (-1,0,1,2,-2; 0,1,2,-1):
        // take the largest n whose stored count is n over n distinct ids.
        n = 0;
        for (int candidate = LayerRecord::kMaxChannels; candidate >= 1 && n == 0; --candidate) {
            if (!fits(candidate) || countFor(candidate) != candidate) continue;
            bool seen[psd::kMaxChannels - psd::kRealUserMask] = {};
            bool ok = true;
            for (int j = 0; j < candidate && ok; ++j) {
                const int16_t id = idAt(S - entrySize * (candidate - j));
                ok = plausibleId(id) && !seen[id - psd::kRealUserMask];
                if (ok) seen[id - psd::kRealUserMask] = true;
            }
            if (ok) n = candidate;
        }
            if (n == 0) return false;
    }
    return fill(S, n, before.data() + (S - from) - (entrySize * n + kRectAndCountSize), record);
}

bool LayerRecordReader::readWithCount(int64_t S, int n, LayerRecord& record) {
    const int64_t entrySize = io_.widths().channelEntry();
    if (n < 1 || n > LayerRecord::kMaxChannels) return false;
    const int64_t start = S - entrySize * n - kRectAndCountSize;
    if (start < kHeaderEnd) return false;
    std::vector<uint8_t> bytes = io_.input().readAt(start, S - start);
    if (static_cast<int64_t>(bytes.size()) != S - start) return false;
    // The count field is not trusted (it may be what the damage hit), but
    // the entries must be n distinct plausible ids.
    bool seen[psd::kMaxChannels - psd::kRealUserMask] = {};
    for (int j = 0; j < n; ++j) {
        const int16_t id = psd::loadI16(bytes.data() + kRectAndCountSize + entrySize * j);
        if (!plausibleId(id) || seen[id - psd::kRealUserMask]) return false;
        seen[id - psd::kRealUserMask] = true;
    }
    return fill(S, n, bytes.data(), record);
}

bool LayerRecordReader::fill(int64_t S, int n, const uint8_t* recordStart, LayerRecord& record) {
    const psd::Widths widths = io_.widths();
    const int64_t entrySize = widths.channelEntry();
    const int64_t from = S - entrySize * n - kRectAndCountSize;
    auto at = [&](int64_t offset) { return recordStart + (offset - from); };  // offset in the file
    auto idAt = [&](int64_t offset) { return psd::loadI16(at(offset)); };
    record.signature = S;
    record.count = n;
    const int64_t first = S - entrySize * n;
    for (int j = 0; j < n; ++j) {
        record.channels[j].id = idAt(first + entrySize * j);
        record.channels[j].length = psd::loadLength(at(first + entrySize * j + 2), widths.channelLength);  // past the id
        if (record.channels[j].length < 0) return false;
    }
    record.bounds = rectAt(at(first - kRectAndCountSize));

    auto plausible = [](const Rect& r) {
        const int64_t coords[4] = {r.top, r.left, r.bottom, r.right};
        for (int64_t c : coords)
            if (c < -kCoordinateLimit || c > kCoordinateLimit) return false;
        return r.top <= r.bottom && r.left <= r.right;
    };
    if (!plausible(record.bounds)) return false;

    // The layer mask data open the extra data: a length, the layer mask
    // rectangle, and (from a length of 36 on) the real user mask rectangle.
    record.layerMask = record.userMask = record.bounds;
    uint8_t mask[psd::kMaskDataReadSize];
    const int64_t got = io_.input().readAt(S + psd::kExtraDataOffset, mask, sizeof mask);
    if (got >= 4) {
        const int64_t maskLength = be32(mask);
        const Rect layerMask = rectAt(mask + psd::kMaskRectOffset);
        if (maskLength >= psd::kMaskLengthWithRect && got >= psd::kMaskRectOffset + psd::kRectSize && plausible(layerMask))
            record.layerMask = layerMask;
        const Rect userMask = rectAt(mask + psd::kRealMaskRectOffset);
        if (maskLength >= psd::kMaskLengthWithRealRect && got >= psd::kRealMaskRectOffset + psd::kRectSize &&
            plausible(userMask))
            record.userMask = userMask;
        else record.userMask = record.layerMask;
    }

    // The channels may run past the end of the file together, or one alone:
    // a cut file still holds what came before the cut, and the layer is
    // salvaged from that. A channel longer than the file is still no
    // channel of it unless its plane could take that many bytes in some
    // coding, and the plane is no larger than a salvage may fill with zeros.
    for (int j = 0; j < n; ++j) {
        const ChannelEntry& channel = record.channels[j];
        if (channel.length <= io_.inputSize()) continue;
        const Rect& rect = record.rectFor(channel.id);
        const int64_t planeBytes = saturatingProduct(saturatingProduct(rect.height(), rect.width()), kWidestSample);
        const int64_t mostCoded = saturatingSum(
            saturatingSum(planeBytes, planeBytes / kCodingOverheadShare),
            saturatingSum(saturatingProduct(rect.height(), widths.rowCount + 1), kCodingOverheadFixed));
        if (channel.length > mostCoded || planeBytes > saturatingProduct(io_.inputSize(), kMostZerosPerInputByte))
            return false;
    }
    return true;
}

}  // namespace belvix
