// The windowed signature scan and the walk over the additional-information
// blocks that close the last layer record.
#include "engine/Repair.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/PsdFormat.h"
#include "engine/Signatures.h"

namespace belvix {

namespace {
constexpr int64_t kWindowStep = 1024;
constexpr int64_t kWindowSize = kWindowStep + 8;
bool anyKey(const uint8_t*) { return true; }
}  // namespace

const SignatureIndex& Repair::signatureIndex() {
    if (signatureIndex_.built()) return signatureIndex_;
    if (threads_ > 1) signatureIndex_.build(fileHandle, files::size(filePath), threads_);
    else signatureIndex_.build(fileHandle, files::size(filePath));
    return signatureIndex_;
}

int64_t Repair::windowedScan(int64_t start, int64_t length, int tailLength, bool (*tailMatches)(const uint8_t*),
                             bool pollInSingleWindow, IndexedSignature indexed, bool block64) {
    const char(&signature)[5] = block64 ? psd::kBlock64Signature : psd::kBlockSignature;
    const int64_t windows = windowCount(length, kWindowStep);
    if (windows < 0 || aborted()) return 0;
    const int64_t patternLength = 4 + tailLength;

    if (windows <= 1) {
        uint8_t window[kWindowSize];
        const int64_t got = fileHandle.readAt(start, window, kWindowSize);
        for (int64_t i = 0; i + patternLength <= got; ++i) {
            // A single window may poll stop and pause at every position.
            if (pollInSingleWindow && stopRequestedAfterPause()) return 0;
            if (window[i] == '8' && psd::hasSignature(window + i, signature) && tailMatches(window + i + 4))
                return start + i;
        }
        return 0;
    }

    // Several windows: one range, searched at once.
    auto [from, to] = windowRange(start, windows, kWindowStep, kWindowSize);
    if (indexed == IndexedSignature::FilterMask && from >= SignatureIndex::kFirstPosition) {
        // The index holds the lowest filter-mask block: the answer for any
        // range that starts at or before it.
        const int64_t first = signatureIndex().firstFilterMask();
        if (first < 0) return 0;
        if (first >= from) return first + patternLength <= to ? first : 0;
    } else if (indexed == IndexedSignature::BlendMode) {
        int64_t at = 0;
        switch (signatureIndex().firstRecordSignature(from, to, at)) {
            case SignatureIndex::Answer::Found: return at;
            case SignatureIndex::Answer::None: return 0;
            case SignatureIndex::Answer::Unknown:
                from = at;  // where the index holds nothing: search the file
                break;
        }
    }
    const int64_t found = findSignatureInFile(fileHandle, from, to, signature, patternLength, tailMatches);
    return found >= 0 ? found : 0;
}

int64_t Repair::search_8BIMOffset(int64_t start, int64_t length) {
    const int64_t found = windowedScan(start, length, 0, anyKey, false);
    if (version() != psd::Version::Psb) return found;
    // Version 2 blocks may also be signed "8B64": the lower of the two.
    const int64_t wide = windowedScan(start, length, 0, anyKey, false, IndexedSignature::None, true);
    if (found == 0 || wide == 0) return found + wide;
    return std::min(found, wide);
}

void Repair::findLast8BIM(int64_t start, int64_t length) {
    const int64_t rangeEnd = start + length;
    int64_t result = 0;
    int64_t blockLength = 0;
    int64_t headerSize = psd::kBlockHeaderSize;

    // Reads the block length after signature and key; false when the block
    // cannot be followed (length cut off by the end of the file, or so
    // negative that the block's end would not lie after the block itself).
    auto readBlockLength = [&](int64_t p) {
        return readBlockLengthAt(p, blockLength, headerSize) && blockLength > -headerSize;
    };
    // Channel data of the first layer begin with a compression code; zip
    // codes count too, so that a document whose first channel is zip-coded
    // finds its channel data.
    auto confirmsLast = [&](int64_t p) { return compressionCodeAt(p + headerSize + blockLength, true); };

    int64_t p = search_8BIMOffset(start, length);
    bool over = false;
    if (p != 0) {
        if (!readBlockLength(p)) p = 0;
        else if (confirmsLast(p)) {
            result = p;
            over = true;
        }
    }
    while (!over && p != 0 && !aborted()) {
        if (stopRequestedAfterPause()) break;
        const int64_t q = p + headerSize + blockLength;
        p = search_8BIMOffset(q, rangeEnd - q);
        if (p == 0) break;
        if (!readBlockLength(p)) break;
        if (confirmsLast(p)) {
            result = p;
            over = true;
        }
    }
    last8BIMOffset = result;
}

}  // namespace belvix
