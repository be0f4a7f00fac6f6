// Small documents with a thumbnail for the command-line tests (written by
// the test builder), and an independent reader of the thumbnail resource
// (0x040C) that walks the image resource blocks the way the format defines
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace belvix::testing {

struct DocumentLayout {
    std::vector<uint8_t> thumbnailJpeg;  // empty: no thumbnail resource
    std::string thumbnailName;           // the resource's Pascal-string name
    uint32_t width = 4;
    uint32_t height = 4;
};

// An 8-bit RGB document: a resolution-like resource, the thumbnail resource,
// an empty layer and mask section and a raw composite.
std::vector<uint8_t> makeDocument(const DocumentLayout& layout);

// Bytes that look like a JPEG (SOI ... EOI) of `size` bytes; `seed` varies them.
std::vector<uint8_t> fakeJpeg(size_t size, uint8_t seed);

// The JPEG data of the first 0x040C resource, or nothing.
std::optional<std::vector<uint8_t>> thumbnailJpegOf(const std::vector<uint8_t>& document);

}  // namespace belvix::testing
