/*
 * Builds small Photoshop documents in memory and reads the embedded thumbnail back out of such
 * bytes. makeDocument writes the sections in file order through the big-endian put helpers, while
 * thumbnailJpegOf walks the same layout with get32 and checks lengths as it goes. The two must
 * agree on the resource padding and on the 28 bytes ahead of the JPEG data, so a change to one
 * side needs the other.
 */
#include "support/PsdFiles.h"

namespace belvix::testing {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void putText(std::vector<uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// Does no bounds check: the caller must make sure that at + 4 lies within the buffer.
uint32_t get32(const std::vector<uint8_t>& in, size_t at) {
    return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) | in[at + 3];
}

// The length byte counts towards the name's padding: an empty name takes 2 bytes, a name of 3
// takes 4 and needs no pad. The name must fit in 255 bytes.
void putResource(std::vector<uint8_t>& out, uint16_t id, const std::string& name, const std::vector<uint8_t>& data) {
    putText(out, "8BIM");
    put16(out, id);
    out.push_back(static_cast<uint8_t>(name.size()));
    putText(out, name);
    if ((1 + name.size()) % 2) out.push_back(0);  // the name is padded to an even size
    put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // The pad byte is not counted in the size written above, so a reader has to round odd sizes up
    // itself.
    if (data.size() % 2) out.push_back(0);
}

}  // namespace

std::vector<uint8_t> makeDocument(const DocumentLayout& layout) {
    std::vector<uint8_t> doc;
    putText(doc, "8BPS");
    put16(doc, 1);
    doc.insert(doc.end(), 6, 0);
    put16(doc, 3);  // channels
    put32(doc, layout.height);
    put32(doc, layout.width);
    put16(doc, 8);  // depth
    put16(doc, 3);  // RGB
    put32(doc, 0);  // colour mode data

    std::vector<uint8_t> resources;
    // Placed ahead of the thumbnail, so a reader has to step over one resource to reach it.
    putResource(resources, 0x03ED, "", std::vector<uint8_t>(16, 0x11));
    if (!layout.thumbnailJpeg.empty()) {
        std::vector<uint8_t> data;
        put32(data, 1);  // kJpegRGB
        put32(data, 8);
        put32(data, 8);
        // Bytes per row, 8 pixels of 24 bits, then the total for 8 rows, 192. These stay the same
        // whatever JPEG is passed in.
        put32(data, 24);
        put32(data, 24 * 8);
        put32(data, static_cast<uint32_t>(layout.thumbnailJpeg.size()));
        put16(data, 24);
        put16(data, 1);
        data.insert(data.end(), layout.thumbnailJpeg.begin(), layout.thumbnailJpeg.end());
        putResource(resources, 0x040C, layout.thumbnailName, data);
    }
    put32(doc, static_cast<uint32_t>(resources.size()));
    doc.insert(doc.end(), resources.begin(), resources.end());

    put32(doc, 0);  // layer and mask information
    put16(doc, 0);  // raw composite
    // Three planes of one byte per sample; the values run 0, 7, 14 and wrap at 256, so the
    // sequence repeats every 256 bytes.
    for (uint32_t i = 0; i < layout.width * layout.height * 3; ++i) doc.push_back(static_cast<uint8_t>(i * 7));
    return doc;
}

std::vector<uint8_t> fakeJpeg(size_t size, uint8_t seed) {
    // At least 4 bytes, so that the start and end markers never overlap; a size of 0 gives FF D8
    // FF D9.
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
    // A section length that runs past the document fails the second condition at once, and the
    // result is nullopt.
    while (at + 8 <= end && end <= doc.size()) {
        if (doc[at] != '8' || doc[at + 1] != 'B' || doc[at + 2] != 'I' || doc[at + 3] != 'M') return std::nullopt;
        const uint16_t id = static_cast<uint16_t>((doc[at + 4] << 8) | doc[at + 5]);
        size_t nameSize = 1 + size_t{doc[at + 6]};
        nameSize += nameSize % 2;
        const size_t sizeAt = at + 6 + nameSize;
        if (sizeAt + 4 > end) return std::nullopt;
        const size_t dataSize = get32(doc, sizeAt);
        const size_t dataAt = sizeAt + 4;
        if (dataAt + dataSize > end) return std::nullopt;
        if (id == 0x040C) {
            // An empty vector means the resource is there but too short for its 28-byte header;
            // nullopt means none was found.
            if (dataSize < 28) return std::vector<uint8_t>{};
            return std::vector<uint8_t>(doc.begin() + static_cast<long>(dataAt + 28),
                                        doc.begin() + static_cast<long>(dataAt + dataSize));
        }
        at = dataAt + dataSize + dataSize % 2;
    }
    return std::nullopt;
}

}  // namespace belvix::testing
