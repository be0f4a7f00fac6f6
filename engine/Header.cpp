// Document layout: the 26-byte file header test and the big-endian number
// readers every stage uses.
#include "engine/Repair.h"

#include <cstring>

#include "engine/PsdFormat.h"

namespace belvix {

Repair::Repair() : Repair(NotificationCenter::defaultCenter()) {}

Repair::Repair(NotificationCenter& center) : center_(&center), freeSpaceQuery_(files::systemFreeSpace) {
    setPauseRepair(false);
    setStopflag(false);
}

bool Repair::isFileValidAtPath(const std::string& path) const {
    uint8_t bytes[psd::kHeaderSize] = {};
    ReadHandle input(path);
    input.readAt(0, bytes, sizeof bytes);  // missing bytes stay zero

    const psd::HeaderView header(bytes);
    if (!header.hasDocumentSignature()) return false;
    if (header.version() != static_cast<uint16_t>(psd::Version::Psd)) return false;
    if (!header.reservedZero()) return false;
    return psd::isKnownDepth(header.depth()) && psd::isKnownColourMode(header.mode());
}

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

bool Repair::compressionCodeAt(int64_t offset, bool zipToo) {
    uint8_t bytes[psd::kCompressionSize];
    if (fileHandle.readAt(offset, bytes, sizeof bytes) < psd::kCompressionSize) return false;
    const auto code = static_cast<psd::Compression>(psd::loadU16(bytes));
    return code == psd::Compression::Raw || code == psd::Compression::RunLength ||
           (zipToo && (code == psd::Compression::Zip || code == psd::Compression::ZipWithPrediction));
}

}  // namespace belvix
