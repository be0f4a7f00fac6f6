/*
 * Makes small PSD files in memory and digs the thumbnail's JPEG data out of any PSD given as
 * bytes. Writing goes through the shared builder, while reading works on the raw bytes alone, so a
 * mistake in the builder is not mirrored in the reader.
 */
#include "PsdFiles.h"

#include "support/PsdBuilder.h"

namespace belvix::testing {

namespace {

// Reads big-endian and checks no bounds: callers must make sure that four bytes are there.
uint32_t get32(const std::vector<uint8_t>& in, size_t at) {
    return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) | in[at + 3];
}

}  // namespace

std::vector<uint8_t> makeDocument(const DocumentLayout& layout) {
    Document d;
    d.width = int32_t(layout.width);
    d.height = int32_t(layout.height);
    d.extraResourceBefore = resourceBlock(0x03ED, "", Bytes(16, 0x11));
    d.thumbnailJpeg = layout.thumbnailJpeg;
    d.thumbnailName = layout.thumbnailName;
    d.thumbnailHeader = thumbnailHeaderOf(layout.thumbnailJpeg.size());
    d.emptyLayerSection = true;
    for (uint32_t i = 0; i < layout.width * layout.height * 3; ++i) d.composite.push_back(static_cast<uint8_t>(i * 7));
    return build(d).bytes;
}

std::vector<uint8_t> fakeJpeg(size_t size, uint8_t seed) {
    // At least 4 bytes, so that the start and end markers do not overlap.
    std::vector<uint8_t> jpeg(size < 4 ? 4 : size);
    for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(seed + i * 31);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    jpeg[jpeg.size() - 2] = 0xFF;
    jpeg[jpeg.size() - 1] = 0xD9;
    return jpeg;
}

std::optional<std::vector<uint8_t>> thumbnailJpegOf(const std::vector<uint8_t>& doc) {
    if (doc.size() < 30) return std::nullopt;
    const size_t resourcesAt = 30 + size_t{get32(doc, 26)};
    if (resourcesAt + 4 > doc.size()) return std::nullopt;
    const size_t end = resourcesAt + 4 + size_t{get32(doc, resourcesAt)};
    size_t at = resourcesAt + 4;
    while (at + 8 <= end && end <= doc.size()) {
        if (doc[at] != '8' || doc[at + 1] != 'B' || doc[at + 2] != 'I' || doc[at + 3] != 'M') return std::nullopt;
        const uint16_t id = static_cast<uint16_t>((doc[at + 4] << 8) | doc[at + 5]);
        // The length byte and the name together are padded to an even size: an empty name takes 2
        // bytes, a two-letter name 4.
        size_t nameSize = 1 + size_t{doc[at + 6]};
        nameSize += nameSize % 2;
        const size_t sizeAt = at + 6 + nameSize;
        if (sizeAt + 4 > end) return std::nullopt;
        const size_t dataSize = get32(doc, sizeAt);
        const size_t dataAt = sizeAt + 4;
        if (dataAt + dataSize > end) return std::nullopt;
        if (id == 0x040C) {
            // A resource too short for its 28-byte header gives an empty vector, which callers can
            // tell from no resource at all.
            if (dataSize < 28) return std::vector<uint8_t>{};
            return std::vector<uint8_t>(doc.begin() + static_cast<long>(dataAt + 28),
                                        doc.begin() + static_cast<long>(dataAt + dataSize));
        }
        // The stored size leaves out the padding byte after odd-sized data.
        at = dataAt + dataSize + dataSize % 2;
    }
    return std::nullopt;
}

}  // namespace belvix::testing
