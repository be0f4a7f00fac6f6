// The tests' one writer of Photoshop documents: small in-memory documents
// (and, by editing their bytes, damaged variants), with the offsets of the
// parts a test damages, and readers of what a salvaged document holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace belvix::testing {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, int64_t v);
void put32(Bytes& b, int64_t v);
void put64(Bytes& b, int64_t v);
void putText(Bytes& b, const std::string& s);
void set32(Bytes& b, size_t at, int64_t v);

// PackBits coding of one row (literal and repeat runs, as Photoshop writes).
Bytes packBits(const Bytes& row);

enum class Coding { Raw, Rle, Zip, ZipPredicted };

struct Channel {
    int16_t id = 0;
    Bytes plane;            // raw samples, rows x rowBytes
    Coding coding = Coding::Rle;
    int64_t rows = 0;       // the plane's own height (mask channels differ)
    int64_t rowBytes = 0;
    int padBytes = 0;       // junk after the coded rows, counted in the length
};

struct Layer {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::string blendKey = "norm";
    uint8_t opacity = 255;
    std::vector<Channel> channels;  // in record order
    bool hasMaskRect = false;
    int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
    std::string name = "Layer";
    Bytes extraBlocks;  // additional-information blocks ("8BIM" key length data)
};

struct Document {
    int version = 1;                // 2: the large-document layout (8-byte lengths, 4-byte row counts)
    int channels = 3;
    int32_t height = 4, width = 4;
    int depth = 8;
    int colourMode = 3;
    Bytes colourModeData;
    Bytes thumbnailJpeg;            // written as resource 0x040C when not empty
    std::string thumbnailName;      // Pascal name of that resource
    Bytes thumbnailHeader;          // its 28 bytes before the JPEG; empty: 0, 1, ..., 27
    Bytes extraResourceBefore;      // bytes of other resources before it
    std::vector<Layer> layers;
    bool emptyLayerSection = false; // a layer and mask section of length 0, with no layers
    bool filterMask = false;        // an "8BIMFMsk" block closes the section
    Bytes composite;                // planar raw samples
    int compositeCompression = 0;   // 0 raw, 1 RLE
};

struct Built {
    Bytes bytes;
    size_t layerSectionOffset = 0;  // the length field (4 bytes, version 2: 8) of the layer and mask section
    size_t layerInfoOffset = 0;     // the layer info length field (4 bytes, version 2: 8)
    size_t imageDataOffset = 0;     // compression field of the composite
    std::vector<size_t> recordSignatures;  // "8BIM" of each layer record
    std::vector<size_t> channelDataStarts; // first channel of each layer
};

Built build(const Document& doc);

// One image resource block: "8BIM", id, padded Pascal name, length, data
// padded to an even size.
Bytes resourceBlock(uint16_t id, const std::string& name, const Bytes& data);
// The 28 bytes Photoshop writes before a thumbnail's JPEG (format 1, JPEG
// RGB, of an 8 x 8 image), for a JPEG of `jpegSize` bytes.
Bytes thumbnailHeaderOf(size_t jpegSize);

// A layer of the given size with channels -1, 0, 1, 2 (or the ids given),
// each filled with a recognisable pattern.
Layer patternLayer(int32_t top, int32_t left, int32_t bottom, int32_t right, std::vector<int16_t> ids, Coding coding,
                   uint8_t seed);
Bytes patternPlane(int64_t rows, int64_t rowBytes, uint8_t seed);

// A layer's colour channels (ids 0 and up) one after the other, in record
// order: what its layer document holds as image data.
Bytes colourPlanes(const Layer& l);

// The image data of a salvaged document (after its 48 + L lead-in; in
// version 2, 56 + L).
Bytes imageDataOf(const Bytes& document);

}  // namespace belvix::testing
