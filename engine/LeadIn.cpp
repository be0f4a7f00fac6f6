// The lead-in of every salvaged document: header, colour mode section, then
// a fixed block (empty image resources, an 8-byte layer and mask section
// holding two empty lengths, compression 0), so that image data begin at
// 48 + L for a colour mode data length L.
#include "engine/Repair.h"

#include <algorithm>
#include <cstring>

#include "engine/LayerWriter.h"
#include "engine/PsdFormat.h"

namespace belvix {

namespace {
// Image resources length 0, layer and mask length 8 (layer info length 0,
// global mask info length 0), compression 0.
constexpr uint8_t kEmptySectionsBlock[psd::kEmptySectionsSize] = {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The same in version 2: the layer and mask length and the layer info
// length are 8 bytes (12 = layer info length 8 + global mask info length 4).
constexpr uint8_t kEmptySectionsBlockV2[psd::kEmptySectionsSizeV2] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0,
                                                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int64_t kColourModeData = psd::kColourModeOffset + psd::kShortLengthSize;
constexpr int64_t kChunk = 4096;
}  // namespace

int64_t Repair::colourModeLengthForOutput() {
    // A damaged length (negative, or running past the end of the file) would
    // give a document whose image data offset lies somewhere else than its
    // own length field says; the salvaged document carries what is there.
    const int64_t stored = readLengthAt(psd::kColourModeOffset);
    const int64_t present = std::max<int64_t>(0, files::size(filePath) - kColourModeData);
    return std::clamp<int64_t>(stored, 0, present);
}

int64_t Repair::leadInLength(const uint8_t header[psd::kHeaderSize]) {
    return psd::leadInFixedSize(psd::HeaderView(header).layoutVersion()) + colourModeLengthForOutput();
}

bool Repair::writeLeadIn(const std::string& path, const uint8_t header[psd::kHeaderSize]) {
    return belvix::writeLeadIn(*this, path, header, colourModeLengthForOutput());
}

bool writeLeadIn(LayerIo& io, const std::string& path, const uint8_t header[psd::kHeaderSize], int64_t colourModeLength) {
    const bool large = psd::HeaderView(header).layoutVersion() == psd::Version::Psb;
    if (!io.guardAllows(static_cast<uint64_t>(psd::leadInFixedSize(psd::HeaderView(header).layoutVersion()) + colourModeLength)))
        return false;

    std::vector<uint8_t> start(kColourModeData);
    std::memcpy(start.data(), header, psd::kHeaderSize);
    psd::storeBigEndian(start.data() + psd::kColourModeOffset, static_cast<uint32_t>(colourModeLength), psd::kShortLengthSize);
    if (!files::createFile(path, start)) {
        io.abortRun();
        return false;
    }

    AppendHandle output(path);
    FileResult written = Repair::appendUnguarded(io.input(), kColourModeData, colourModeLength, output);
    if (written) {
        written = large ? output.append(kEmptySectionsBlockV2, sizeof kEmptySectionsBlockV2)
                        : output.append(kEmptySectionsBlock, sizeof kEmptySectionsBlock);
    }
    // A document whose lead-in is cut short would take the image data at
    // the wrong offset.
    if (!written) {
        io.abortRun();
        return false;
    }
    return true;
}

FileResult Repair::appendUnguarded(const ReadHandle& input, int64_t from, int64_t count, AppendHandle& output) {
    for (int64_t done = 0; done < count;) {
        std::vector<uint8_t> bytes = input.readAt(from + done, std::min(kChunk, count - done));
        if (bytes.empty()) break;
        if (FileResult appended = output.append(bytes); !appended) return appended;
        done += static_cast<int64_t>(bytes.size());
    }
    return {};
}

}  // namespace belvix
