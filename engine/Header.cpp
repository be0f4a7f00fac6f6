// Document layout: the 26-byte file header test and the big-endian number
// readers every stage uses.
#include "engine/Repair.h"

#include <algorithm>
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
    if (headerPasses(bytes)) return true;

    // A lost header: the file is still worth a run when its layer records
    // or its sections after the header are recognisable.
    NotificationCenter quiet;
    Repair probe(quiet);
    probe.filePath = path;
    probe.fileSize = files::size(path);
    probe.fileHandle = ReadHandle(path);
    probe.recoverFileLocationField = path;  // not the abort mark; the probe writes nothing
    probe.ColorModeOffset = psd::kColourModeOffset;
    probe.sizeOfImageResource = probe.readHeaderAndSections();
    return probe.fileSize > psd::kHeaderSize && probe.inferHeader(true);
}

bool Repair::headerPasses(const uint8_t bytes[psd::kHeaderSize]) {
    const psd::HeaderView header(bytes);
    if (!header.hasDocumentSignature()) return false;
    if (header.version() == static_cast<uint16_t>(psd::Version::Psb)) {
        const int64_t maxSide = psd::kVersion2Widths.maxSide;
        if (header.height() < 0 || header.height() > maxSide || header.width() < 0 || header.width() > maxSide)
            return false;
    } else if (header.version() != static_cast<uint16_t>(psd::Version::Psd)) {
        return false;
    }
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

psd::Version Repair::outputVersion(int64_t height, int64_t width, int64_t imageBytes) const {
    return outputVersion(version(), height, width, imageBytes);
}

psd::Version Repair::outputVersion(psd::Version source, int64_t height, int64_t width, int64_t imageBytes) {
    if (source != psd::Version::Psb) return psd::Version::Psd;
    const int64_t maxSide = psd::kVersion1Widths.maxSide;
    const bool large = height > maxSide || width > maxSide || imageBytes > psd::kVersion1MaxLength;
    return large ? psd::Version::Psb : psd::Version::Psd;
}

void Repair::setOutputVersion(uint8_t header[psd::kHeaderSize], int64_t imageBytes) const {
    setOutputVersion(header, version(), imageBytes);
}

void Repair::setOutputVersion(uint8_t header[psd::kHeaderSize], psd::Version source, int64_t imageBytes) {
    if (source != psd::Version::Psb) return;
    psd::HeaderEditor fields(header);
    fields.setVersion(outputVersion(source, fields.height(), fields.width(), imageBytes));
}

bool Repair::compressionCodeAt(int64_t offset, bool zipToo) {
    uint8_t bytes[psd::kCompressionSize];
    if (fileHandle.readAt(offset, bytes, sizeof bytes) < psd::kCompressionSize) return false;
    const auto code = static_cast<psd::Compression>(psd::loadU16(bytes));
    return code == psd::Compression::Raw || code == psd::Compression::RunLength ||
           (zipToo && (code == psd::Compression::Zip || code == psd::Compression::ZipWithPrediction));
}

}  // namespace belvix
