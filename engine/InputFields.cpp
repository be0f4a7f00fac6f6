// Fields read from the damaged file at a given offset: the big-endian
// numbers every stage uses, section and block lengths by the layout version,
// and the compression code that starts channel or image data.
#include "engine/Repair.h"

#include <algorithm>
#include <cstring>

#include "engine/PsdFormat.h"

namespace belvix {

int64_t Repair::sizeOfLength(const uint8_t* bytes, int n) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        // Each byte is shifted as a 32-bit quantity and taken as signed, so a
        // 4-byte field reads as a signed 32-bit value, a 2-byte one unsigned.
        uint32_t shifted = static_cast<uint32_t>(bytes[i]) << (8 * (n - 1 - i));
        sum += static_cast<int64_t>(static_cast<int32_t>(shifted));
    }
    return sum;
}

int64_t Repair::readLengthAt(int64_t offset) {
    // A short read overwrites only the bytes returned; the rest keep their
    // earlier content, as the scratch buffer is shared by every stage.
    uint8_t bytes[4];
    int64_t got = fileHandle.readAt(offset, bytes, 4);
    std::memcpy(temporary, bytes, static_cast<size_t>(got));
    return sizeOfLength(temporary, 4);
}

int64_t Repair::readSectionLengthAt(int64_t offset) {
    if (version() == psd::Version::Psd) return readLengthAt(offset);
    uint8_t bytes[8];
    if (fileHandle.readAt(offset, bytes, sizeof bytes) < 8) return 0;
    // No real section comes near 2^48 bytes; a damaged length beyond it
    // (or a large negative one) is kept where offset arithmetic stays exact.
    return std::clamp<int64_t>(psd::loadLength(bytes, 8), INT32_MIN, int64_t{1} << 48);
}

bool Repair::readBlockLengthAt(int64_t block, int64_t& length, int64_t& headerSize) {
    uint8_t bytes[psd::kSignatureSize + psd::kKeySize + 8];
    const int64_t got = fileHandle.readAt(block, bytes, sizeof bytes);
    if (got < psd::kBlockHeaderSize) return false;
    const int width = psd::blockLengthWidth(version(), bytes, bytes + psd::kSignatureSize);
    if (got < psd::kSignatureSize + psd::kKeySize + width) return false;
    std::memcpy(temporary, bytes + psd::kSignatureSize + psd::kKeySize, 4);
    length = width == 4 ? sizeOfLength(temporary, 4)
                        : std::clamp<int64_t>(psd::loadLength(bytes + psd::kSignatureSize + psd::kKeySize, 8),
                                              INT32_MIN, int64_t{1} << 48);
    headerSize = psd::kSignatureSize + psd::kKeySize + width;
    return true;
}

int64_t Repair::blockEndAt(int64_t block) {
    constexpr int64_t kLengthField = psd::kSignatureSize + psd::kKeySize;
    if (version() == psd::Version::Psd) return block + psd::kBlockHeaderSize + readLengthAt(block + kLengthField);
    int64_t length = 0, headerSize = psd::kBlockHeaderSize;
    readBlockLengthAt(block, length, headerSize);  // a length cut off by the end of the file counts as 0
    return block + headerSize + length;
}

bool Repair::compressionCodeAt(int64_t offset, bool zipToo) {
    uint8_t bytes[psd::kCompressionSize];
    if (fileHandle.readAt(offset, bytes, sizeof bytes) < psd::kCompressionSize) return false;
    const auto code = static_cast<psd::Compression>(psd::loadU16(bytes));
    return code == psd::Compression::Raw || code == psd::Compression::RunLength ||
           (zipToo && (code == psd::Compression::Zip || code == psd::Compression::ZipWithPrediction));
}

}  // namespace belvix
