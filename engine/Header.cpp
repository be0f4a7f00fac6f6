// The 26-byte file header: its test, and the version field of the headers
// salvaged documents are written with.
#include "engine/Repair.h"

#include "engine/PsdFormat.h"

namespace belvix {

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

}  // namespace belvix
