// The thumbnail stage: find image resource 0x040C by its signature and copy
// the JPEG it carries into "<document>_thumbnail.jpg".
#include "engine/Repair.h"

#include <cstring>
#include <vector>

#include "engine/PsdFormat.h"
#include "engine/Signatures.h"

namespace belvix {

namespace {
constexpr uint8_t kThumbnailSignature[6] = {'8', 'B', 'I', 'M', psd::kThumbnailResource >> 8, psd::kThumbnailResource & 0xFF};
constexpr int64_t kWindowStep = 4096;
constexpr int64_t kWindowSize = kWindowStep + sizeof kThumbnailSignature;
constexpr int64_t kThumbnailHeaderSize = psd::kThumbnailHeaderSize;
bool isThumbnailId(const uint8_t* id) { return id[0] == kThumbnailSignature[4] && id[1] == kThumbnailSignature[5]; }
}  // namespace

void Repair::thumbnail_Image() {
    const int64_t found = search_8BIM040C(imageResourceOffset, sizeOfImageResource);
    reportProgressAt(static_cast<double>(found));
    if (found != 0) {
        // The resource name is a Pascal string padded to an even size (two
        // bytes when empty); the data size follows it.
        uint8_t nameLength = 0;
        constexpr int64_t kName = psd::kSignatureSize + psd::kResourceIdSize;
        fileHandle.readAt(found + kName, &nameLength, 1);
        const int64_t nameField = (1 + static_cast<int64_t>(nameLength) + 1) & ~int64_t{1};
        const int64_t sizeOffset = found + kName + nameField;
        const int64_t dataSize = readLengthAt(sizeOffset);
        thumbnailImage(sizeOffset + psd::kShortLengthSize + kThumbnailHeaderSize, dataSize - kThumbnailHeaderSize);
    }
    layerAndMaskOffset = imageResourceOffset + sizeOfImageResource + psd::kShortLengthSize;
    reportProgressAt(static_cast<double>(layerAndMaskOffset));
}

int64_t Repair::search_8BIM040C(int64_t start, int64_t length) {
    const int64_t windows = windowCount(length, kWindowStep);
    if (windows < 0 || aborted()) return 0;  // a negative count scans nothing

    if (windows <= 1) {
        // A single window polls stop and pause at every position.
        std::vector<uint8_t> window(kWindowSize);
        const int64_t got = fileHandle.readAt(start, window.data(), kWindowSize);
        for (int64_t j = 0; j < got && !aborted(); ++j) {
            if (stopRequestedAfterPause()) return 0;
            if (j + 6 <= got && std::memcmp(window.data() + j, kThumbnailSignature, 6) == 0) return start + j;
        }
        return 0;
    }

    // Several windows: one range, searched at once.
    const auto [from, to] = windowRange(start, windows, kWindowStep, kWindowSize);
    const int64_t found = findSignatureInFile(fileHandle, from, to, psd::kBlockSignature, 6, isThumbnailId);
    return found >= 0 ? found : 0;
}

void Repair::thumbnailImage(int64_t offset, int64_t length) {
    const std::string path = recoverFileLocationField + "/" + fileName + "_thumbnail.jpg";
    flushOutput();
    if (!createSalvagedFile(path)) return;
    AppendHandle output(path);
    // A resource too small to hold a JPEG gives an empty thumbnail file; a
    // damaged size can run far past the end of the file, and the copy ends
    // with the input.
    layerImages(output, offset, length);
    mutableStringArray.push_back(path);
    resultDetails[path] = {"thumbnail", ""};
}

}  // namespace belvix
