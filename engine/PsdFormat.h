// The Photoshop document format as the engine and the preview read and write
// it: signatures, the 26-byte file header, the sizes of fixed parts, the
// codes of colour mode, compression and channel id, big-endian numbers, and
// the field widths that differ between version 1 (.psd) and version 2
// (.psb, the large-document format).
//
// Layout of a document: header (26), colour mode data (length + data),
// image resources (length + blocks), layer and mask information (length +
// layer info + global mask info + additional blocks), image data
// (compression code + planes). The first two lengths are 4 bytes in both
// versions; the layer and mask length, the layer info length and each
// channel's data length are 8 bytes in version 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace belvix::psd {

// --- signatures ---------------------------------------------------------------
inline constexpr char kDocumentSignature[5] = "8BPS";  // a document's first bytes
inline constexpr char kBlockSignature[5] = "8BIM";     // resources, blend keys, additional blocks
inline constexpr char kBlock64Signature[5] = "8B64";   // additional blocks of version 2 with 8-byte lengths
inline constexpr char kFilterMaskKey[5] = "FMsk";

inline bool hasSignature(const uint8_t* bytes, const char (&signature)[5]) {
    return std::memcmp(bytes, signature, 4) == 0;
}

// --- big-endian numbers -------------------------------------------------------
// Unchecked: `width` (1 to 8) bytes must be readable / writable at `p`.
inline uint64_t loadBigEndian(const uint8_t* p, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | p[i];
    return value;
}
inline void storeBigEndian(uint8_t* p, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}
inline uint16_t loadU16(const uint8_t* p) { return static_cast<uint16_t>(loadBigEndian(p, 2)); }
inline int16_t loadI16(const uint8_t* p) { return static_cast<int16_t>(loadU16(p)); }
inline uint32_t loadU32(const uint8_t* p) { return static_cast<uint32_t>(loadBigEndian(p, 4)); }
inline int32_t loadI32(const uint8_t* p) { return static_cast<int32_t>(loadU32(p)); }
// A length field of `width` bytes: 4-byte lengths are signed (a damaged
// length of 2^31 or more reads negative), 8-byte lengths are taken as
// signed 64-bit, 2-byte ones unsigned.
inline int64_t loadLength(const uint8_t* p, int width) {
    if (width == 4) return loadI32(p);
    if (width == 8) return static_cast<int64_t>(loadBigEndian(p, 8));
    return static_cast<int64_t>(loadBigEndian(p, width));
}

// Checked: false (and nothing read or written) when the field does not lie
// wholly inside the `size` bytes of the buffer.
inline bool fits(size_t size, int64_t at, int width) {
    return at >= 0 && width >= 0 && static_cast<uint64_t>(at) <= size && size - static_cast<size_t>(at) >= static_cast<size_t>(width);
}
inline bool readBigEndian(const uint8_t* bytes, size_t size, int64_t at, int width, uint64_t& value) {
    if (!fits(size, at, width)) return false;
    value = loadBigEndian(bytes + at, width);
    return true;
}
inline bool writeBigEndian(uint8_t* bytes, size_t size, int64_t at, int width, uint64_t value) {
    if (!fits(size, at, width)) return false;
    storeBigEndian(bytes + at, value, width);
    return true;
}

// a / b rounded up, for a >= 0 and b > 0.
inline constexpr int64_t divideRoundingUp(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// --- codes --------------------------------------------------------------------
enum class ColourMode : uint16_t {
    Bitmap = 0, Grayscale = 1, Indexed = 2, Rgb = 3, Cmyk = 4, Multichannel = 7, Duotone = 8, Lab = 9,
};
inline bool isKnownColourMode(uint16_t mode) {
    return mode <= 4 || mode == 7 || mode == 8 || mode == 9;
}
inline bool isKnownDepth(uint16_t depth) { return depth == 1 || depth == 8 || depth == 16 || depth == 32; }

enum class Compression : uint16_t { Raw = 0, RunLength = 1, Zip = 2, ZipWithPrediction = 3 };

// Channel ids of a layer record: 0 and up are colour channels (and extra
// alpha channels); the negative ones are the transparency and the masks.
enum ChannelId : int16_t {
    kTransparency = -1,
    kLayerMask = -2,      // the user-supplied layer mask
    kRealUserMask = -3,   // the mask combined with a vector mask
};
inline constexpr int kMaxChannels = 56;
inline bool isPlausibleChannelId(int16_t id) { return id >= kRealUserMask && id < kMaxChannels; }

// --- versions -----------------------------------------------------------------
enum class Version : uint16_t { Psd = 1, Psb = 2 };

// The widths that differ between the versions.
struct Widths {
    int sectionLength;  // layer-and-mask length, layer info length
    int channelLength;  // the data length in a channel-list entry
    int rowCount;       // one row's byte count in a PackBits row table
    int64_t maxSide;    // largest width or height

    constexpr int channelEntry() const { return 2 + channelLength; }  // id + length
};
inline constexpr Widths kVersion1Widths{4, 4, 2, 30000};
inline constexpr Widths kVersion2Widths{8, 8, 4, 300000};
inline constexpr Widths widthsFor(Version version) {
    return version == Version::Psb ? kVersion2Widths : kVersion1Widths;
}
// The largest length a version-1 field holds.
inline constexpr int64_t kVersion1MaxLength = INT32_MAX;

// Width of the length of an additional block (after signature and key). In
// version 2 some keys carry 8-byte lengths, as does any "8B64" block.
inline int blockLengthWidth(Version version, const uint8_t* signature, const uint8_t* key) {
    if (version != Version::Psb) return 4;
    if (hasSignature(signature, kBlock64Signature)) return 8;
    static constexpr char kLongKeys[][5] = {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn",
                                            "Alph", "FMsk", "lnk2", "lnk3", "lnkE", "FEid", "FXid",
                                            "FELS", "PxSD", "pths", "extd", "extn", "cinf", "artd"};
    for (const char* k : kLongKeys)
        if (std::memcmp(key, k, 4) == 0) return 8;
    return 4;
}

// --- the file header ----------------------------------------------------------
inline constexpr int64_t kHeaderSize = 26;
inline constexpr int64_t kReservedSize = 6;

// Where each field of the header lies.
namespace header {
inline constexpr int64_t kSignature = 0;  // "8BPS"
inline constexpr int64_t kVersion = 4;    // 2 bytes
inline constexpr int64_t kReserved = 6;   // kReservedSize zero bytes
inline constexpr int64_t kChannels = 12;  // 2 bytes
inline constexpr int64_t kHeight = 14;    // 4 bytes
inline constexpr int64_t kWidth = 18;     // 4 bytes
inline constexpr int64_t kDepth = 22;     // 2 bytes
inline constexpr int64_t kMode = 24;      // 2 bytes
}  // namespace header

// Named fields over 26 header bytes (not copied; they must stay alive).
class HeaderView {
public:
    explicit HeaderView(const uint8_t* bytes) : bytes_(bytes) {}
    bool hasDocumentSignature() const { return hasSignature(bytes_, kDocumentSignature); }
    uint16_t version() const { return loadU16(bytes_ + header::kVersion); }
    bool reservedZero() const {
        for (int64_t i = 0; i < kReservedSize; ++i)
            if (bytes_[header::kReserved + i] != 0) return false;
        return true;
    }
    uint16_t channels() const { return loadU16(bytes_ + header::kChannels); }
    // The sides read as signed 32-bit: a damaged side of 2^31 or more is
    // negative (no valid side comes near it).
    int64_t height() const { return loadI32(bytes_ + header::kHeight); }
    int64_t width() const { return loadI32(bytes_ + header::kWidth); }
    uint16_t depth() const { return loadU16(bytes_ + header::kDepth); }
    uint16_t mode() const { return loadU16(bytes_ + header::kMode); }
    // Version 2 when the field says so, else version 1.
    Version layoutVersion() const { return version() == 2 ? Version::Psb : Version::Psd; }

protected:
    const uint8_t* bytes_;
};

// The same, writable.
class HeaderEditor : public HeaderView {
public:
    explicit HeaderEditor(uint8_t* bytes) : HeaderView(bytes), out_(bytes) {}
    void setVersion(Version v) { storeBigEndian(out_ + header::kVersion, static_cast<uint16_t>(v), 2); }
    void setChannels(uint64_t n) { storeBigEndian(out_ + header::kChannels, n, 2); }
    void setHeight(uint64_t rows) { storeBigEndian(out_ + header::kHeight, rows, 4); }
    void setWidth(uint64_t columns) { storeBigEndian(out_ + header::kWidth, columns, 4); }
    void setDepth(uint16_t depth) { storeBigEndian(out_ + header::kDepth, depth, 2); }
    void setMode(uint16_t mode) { storeBigEndian(out_ + header::kMode, mode, 2); }

private:
    uint8_t* out_;
};

// --- sections and blocks ------------------------------------------------------
inline constexpr int64_t kColourModeOffset = kHeaderSize;  // its 4-byte length
inline constexpr int64_t kShortLengthSize = 4;             // colour mode and image resources lengths
inline constexpr int64_t kCompressionSize = 2;             // the code before channel or image data

// An image resource block: "8BIM", 2-byte id, padded Pascal name, 4-byte size.
inline constexpr int64_t kResourceIdSize = 2;
inline constexpr uint16_t kThumbnailResource = 0x040C;
inline constexpr uint16_t kIccProfileResource = 0x040F;
inline constexpr uint16_t kSlicesResource = 0x041A;
// The thumbnail resource's own header (format, sizes, ...) before its JPEG.
inline constexpr int64_t kThumbnailHeaderSize = 28;

// An additional block: signature (4), key (4), length (4, or 8 in version 2
// for some keys), data. kBlockHeaderSize counts the 4-byte length form.
inline constexpr int64_t kSignatureSize = 4;
inline constexpr int64_t kKeySize = 4;
inline constexpr int64_t kBlockHeaderSize = kSignatureSize + kKeySize + 4;

// A layer record around its blend signature S: rectangle and channel count
// (kRectAndCountSize), then the channel list, end before S; after S the
// key, opacity, clipping, flags and filler, then the 4-byte extra data
// length at S + kExtraLengthOffset and the extra data (mask data first).
inline constexpr int64_t kRectSize = 16;                    // top, left, bottom, right
inline constexpr int64_t kRectAndCountSize = kRectSize + 2;
inline constexpr int64_t kExtraLengthOffset = 12;
inline constexpr int64_t kExtraDataOffset = 16;
// The mask data read at the extra data: length (4), layer mask rectangle,
// colour, flags (4), then the real user mask rectangle from offset 24.
inline constexpr int64_t kMaskDataReadSize = 40;
inline constexpr int64_t kMaskRectOffset = 4;
inline constexpr int64_t kRealMaskRectOffset = 24;
inline constexpr int64_t kMaskLengthWithRect = 16;
inline constexpr int64_t kMaskLengthWithRealRect = 36;

// The lead-in of a salvaged document: header, colour mode section, then a
// fixed block of empty image resources (4), a layer and mask section of 8
// bytes holding two empty lengths (4 + 8), and the compression code (2).
// In version 2 the section length and the layer info length are 8 bytes
// each (the global mask info length stays 4): 4 + 8 + 12 + 2.
inline constexpr int64_t kEmptySectionsSize = 18;
inline constexpr int64_t kEmptySectionsSizeV2 = 26;
inline constexpr int64_t emptySectionsSize(Version v) { return v == Version::Psb ? kEmptySectionsSizeV2 : kEmptySectionsSize; }
// Image data of a salvaged document begin at this plus the colour mode length.
inline constexpr int64_t kLeadInFixedSize = kHeaderSize + kShortLengthSize + kEmptySectionsSize;  // 48
inline constexpr int64_t leadInFixedSize(Version v) { return kHeaderSize + kShortLengthSize + emptySectionsSize(v); }

}  // namespace belvix::psd
