// Where the layer records lie and where their channel data begin. Records
// are chained: each starts where the previous one ends (after its extra
// data), and the channel data of all records follow the last one, in record
// order, ending at the end of the layer info. So a record whose channel list
// is damaged can still be found between its neighbours, and when its channel
// lengths are lost the data of the records after it are placed back from
// the end of the layer info: a bad record never shifts another layer.
#include <algorithm>

#include "engine/LayerRecord.h"
#include "engine/Repair.h"
#include "engine/Signatures.h"

namespace belvix {

namespace {
constexpr int64_t kCountSize = 2;  // the layer count before the first record
// Blocks of a record ("8BIM" + key): where the walk for a record's blend
// signature starts.
constexpr int64_t kKeyEnd = psd::kSignatureSize + psd::kKeySize;

int64_t channelTotal(const LayerRecord& r) {
    int64_t total = 0;
    for (int j = 0; j < r.count; ++j) total += r.channels[j].length;
    return total;
}
}  // namespace

int64_t Repair::recordEndAt(int64_t signature) {
    const int64_t extra = readLengthAt(signature + psd::kExtraLengthOffset);
    return signature + psd::kExtraDataOffset + extra;
}

std::vector<PlacedRecord> Repair::placeLayerRecords(int64_t filterMask, int64_t storedEnd) {
    LayerRecordReader reader(*this);
    const psd::Widths w = widths();
    const int64_t entrySize = w.channelEntry();
    auto recordStart = [&](const LayerRecord& r) { return r.signature - entrySize * r.count - psd::kRectAndCountSize; };

    // Records between `from` (where one must start) and `to` (where the
    // next found record starts): only a chain that closes exactly counts.
    std::vector<PlacedRecord> chained;
    auto fillGap = [&](int64_t from, int64_t to) {
        std::vector<PlacedRecord> found;
        int64_t pos = from;
        int64_t p = search_8BIMnorm(pos + psd::kRectAndCountSize, to - pos - psd::kRectAndCountSize);
        while (p != 0 && p < to && !aborted()) {
            if (stopRequestedAfterPause()) return;
            const int64_t end = recordEndAt(p);
            if (p > pos + psd::kRectAndCountSize && end >= p + psd::kExtraDataOffset && end <= to) {
                PlacedRecord r;
                r.record.signature = p;
                const int64_t span = p - pos - psd::kRectAndCountSize;
                r.known = span % entrySize == 0 && reader.readWithCount(p, static_cast<int>(std::min<int64_t>(span / entrySize, 1000)), r.record);
                if (!r.known) {
                    r.record = LayerRecord{};
                    r.record.signature = p;
                }
                found.push_back(r);
                pos = end;
                if (pos == to) break;
                p = search_8BIMnorm(pos + psd::kRectAndCountSize, to - pos - psd::kRectAndCountSize);
            } else {
                p = search_8BIMnorm(p + kKeyEnd, to - p - kKeyEnd);
            }
        }
        if (pos == to) chained.insert(chained.end(), found.begin(), found.end());
    };

    // The first record starts after the layer info length and the count.
    const int64_t layerInfo = layerAndMaskOffset + w.sectionLength;  // its length field
    const int64_t layerInfoLength = readSectionLengthAt(layerInfo);
    int64_t expected = layerInfoLength > 0 ? layerInfo + w.sectionLength + kCountSize : 0;
    for (int64_t i = 0; i < noOfLayer && !aborted(); ++i) {
        PlacedRecord r;
        if (!reader.read(offset8BIMnorm[i], r.record, false)) continue;
        r.accepted = r.known = true;
        const int64_t start = recordStart(r.record);
        if (expected >= psd::kHeaderSize && expected < start) fillGap(expected, start);
        chained.push_back(r);
        expected = recordEndAt(r.record.signature);
    }
    if (chained.empty()) return chained;
    // A damaged last record: right after the last one found, of a whole
    // number of channels, and followed by channel data.
    for (int n = 1; n <= LayerRecord::kMaxChannels && !aborted(); ++n) {
        const int64_t s = expected + psd::kRectAndCountSize + entrySize * n;
        uint8_t key[psd::kSignatureSize + psd::kKeySize];
        if (fileHandle.readAt(s, key, sizeof key) < static_cast<int64_t>(sizeof key)) break;
        if (!psd::hasSignature(key, psd::kBlockSignature) || !signatures::isBlendModeKey(key + psd::kSignatureSize)) continue;
        PlacedRecord r;
        if (reader.readWithCount(s, n, r.record) && compressionCodeAt(recordEndAt(s), true)) {
            r.known = true;
            chained.push_back(r);
        }
        break;
    }

    // The first layer's channel data follow the last block of the last
    // record; without a confirmed block, the record's own length. Either
    // must put a compression code at the start of every channel.
    const int64_t lastRecord = chained.back().record.signature;  // R
    const int64_t start = lastRecord + kKeyEnd;
    const int64_t end = filterMask != 0 ? filterMask - 1 : storedEnd - 1;
    findLast8BIM(start, end - start);
    const int64_t walked = last8BIMOffset != 0 ? blockEndAt(last8BIMOffset) : 0;
    const int64_t ownLength = lastRecord + psd::kExtraDataOffset + readLengthAt(lastRecord + psd::kExtraLengthOffset);
    auto consistentFrom = [&](int64_t at, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const LayerRecord& r = chained[i].record;
            for (int j = 0; j < r.count; ++j) {
                if (r.channels[j].length >= psd::kCompressionSize && !compressionCodeAt(at, true)) return false;
                at += r.channels[j].length;
            }
        }
        return true;
    };
    size_t firstUnknown = 0;
    while (firstUnknown < chained.size() && chained[firstUnknown].known) ++firstUnknown;
    if (walked != 0 && consistentFrom(walked, 0, firstUnknown)) layerStart = walked;
    else if (consistentFrom(ownLength, 0, firstUnknown)) layerStart = ownLength;
    else layerStart = walked != 0 ? walked : ownLength;

    int64_t at = layerStart;
    for (size_t i = 0; i < firstUnknown; ++i) {
        chained[i].dataStart = at;
        at += channelTotal(chained[i].record);
    }
    if (firstUnknown == chained.size()) return chained;

    // After a record with unknown lengths: back from the end of the layer
    // info (its length is padded; the data end up to 3 bytes before).
    size_t lastUnknown = chained.size() - 1;
    while (chained[lastUnknown].known) --lastUnknown;
    const int64_t infoEnd = layerInfo + w.sectionLength + layerInfoLength;
    // Only when the records lie in that layer info (not in a 16- or 32-bit
    // block after it, nor past a damaged length).
    const bool inside = layerInfoLength > 0 && recordStart(chained.front().record) > layerInfo &&
                        recordEndAt(chained.back().record.signature) <= infoEnd;
    for (int64_t pad = 0; pad < 4 && inside; ++pad) {
        int64_t from = infoEnd - pad;
        for (size_t i = chained.size(); i-- > lastUnknown + 1;) from -= channelTotal(chained[i].record);
        if (from < at || !consistentFrom(from, lastUnknown + 1, chained.size())) continue;
        for (size_t i = lastUnknown + 1; i < chained.size(); ++i) {
            chained[i].dataStart = from;
            from += channelTotal(chained[i].record);
        }
        break;
    }
    return chained;
}

}  // namespace belvix
