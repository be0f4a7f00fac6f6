/*
 * Parses the part of a layer record that starts at its blend-mode signature, reading through the
 * file handle and trusting no stored length until it fits. A cursor moves through mask data,
 * blending ranges, name and key blocks in stored order, since each part's position is known only
 * from the length of the one before. The first part that does not fit stops the walk, and what was
 * gathered until then is returned. The layer's Unicode name and section type are taken from the
 * blocks afterwards.
 */
#include "engine/LayerExtraData.h"

#include <algorithm>
#include <cstring>

namespace belvix {

namespace {

// Offsets from the blend-mode signature S.
constexpr int64_t kBlendKeyAt = psd::kSignatureSize;
constexpr int64_t kOpacityAt = kBlendKeyAt + psd::kKeySize;
constexpr int64_t kExtraLengthAt = psd::kExtraLengthOffset;
constexpr int64_t kExtraAt = psd::kExtraDataOffset;

constexpr size_t kMaxBlocks = 4096;          // more than any writer puts in one record
constexpr int64_t kMaxUnicodeNameUnits = 1024;

// The casts come before the shifts because a byte promotes to a signed int, where a top byte of
// 0x80 or more would run into the sign bit.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool isBlockSignature(const uint8_t* p) {
    return psd::hasSignature(p, psd::kBlockSignature) || psd::hasSignature(p, psd::kBlock64Signature);
}

bool printableKey(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

// Does no checking of its own: callers must not pass surrogates or values above 0x10FFFF.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// "luni": a 4-byte count of UTF-16 units, then the units (big-endian).
std::string unicodeNameFrom(const ReadHandle& input, const KeyBlock& block) {
    uint8_t count[4];
    if (block.dataLength < 4 || input.readAt(block.dataOffset, count, 4) < 4) return {};
    // The smallest of three limits wins, so a damaged count can neither read past the block nor
    // ask for more than 2048 bytes.
    const int64_t units = std::min<int64_t>({be32(count), (block.dataLength - 4) / 2, kMaxUnicodeNameUnits});
    const std::vector<uint8_t> bytes = input.readAt(block.dataOffset + 4, 2 * units);
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t c = static_cast<uint32_t>(bytes[i]) << 8 | bytes[i + 1];
        // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, and the extra step skips the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = static_cast<uint32_t>(bytes[i + 2]) << 8 | bytes[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c == 0) break;  // some writers end the name with a zero unit
        // A surrogate still here has no partner, perhaps because the unit limit split a pair; it
        // becomes the replacement character so that the UTF-8 stays valid.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string LayerExtraData::displayName() const {
    if (!unicodeName.empty()) return unicodeName;
    std::string out;
    // Unsigned char keeps bytes from 0x80 up from turning negative: 0xE9 becomes C3 A9.
    for (unsigned char c : pascalName) appendUtf8(out, c);  // Latin-1
    return out;
}

LayerExtraData readLayerExtraData(const ReadHandle& input, int64_t S, int64_t fileSize, psd::Version version) {
    LayerExtraData d;
    uint8_t fixed[kExtraAt - kBlendKeyAt];
    // A record cut off here returns the struct's defaults, with whole still false.
    if (input.readAt(S + kBlendKeyAt, fixed, sizeof fixed) < static_cast<int64_t>(sizeof fixed)) return d;
    std::memcpy(d.blendKey, fixed, 4);
    d.opacity = fixed[kOpacityAt - kBlendKeyAt];
    d.clipping = fixed[kOpacityAt - kBlendKeyAt + 1];
    d.flags = fixed[kOpacityAt - kBlendKeyAt + 2];
    const int64_t extraLength = be32(fixed + (kExtraLengthAt - kBlendKeyAt));

    // What the length claims, cut to the file: the parts must lie inside.
    d.extra = {S + kExtraAt, std::clamp<int64_t>(extraLength, 0, std::max<int64_t>(0, fileSize - S - kExtraAt))};
    // False when the clamp shortened the length, so a record cut off by the end of the file cannot
    // count as whole even if its blocks happen to end there.
    const bool lengthInFile = extraLength == d.extra.length;
    const int64_t end = d.extra.end();
    int64_t p = d.extra.offset;

    // A 4-byte length and that many bytes, inside the extra data.
    auto lengthBlock = [&](ByteRange& range) {
        uint8_t length[4];
        if (end - p < 4 || input.readAt(p, length, 4) < 4) return false;
        const int64_t n = be32(length);
        // Compared by subtraction against what is left; the cursor moves only on success. A length
        // of zero is valid and counts as found.
        if (n > end - p - 4) return false;
        range = {p + 4, n};
        p += 4 + n;
        return true;
    };

    d.maskDataFound = lengthBlock(d.maskData);
    if (!d.maskDataFound) return d;
    if (d.maskData.length >= 18) {
        uint8_t colourAndFlags[2];
        if (input.readAt(d.maskData.offset + 16, colourAndFlags, 2) == 2) {
            d.maskDefaultColour = colourAndFlags[0];
            d.maskFlags = colourAndFlags[1];
        }
    }
    d.blendingRangesFound = lengthBlock(d.blendingRanges);
    if (!d.blendingRangesFound) return d;

    // The name: a length byte and the name, padded to a multiple of 4.
    uint8_t nameLength = 0;
    if (end - p < 1 || input.readAt(p, &nameLength, 1) < 1) return d;
    // The length byte is part of the padded size: 5 characters take (1 + 5 + 3) & ~3 = 8 bytes,
    // and an empty name takes 4.
    const int64_t nameField = (1 + nameLength + 3) & ~int64_t{3};
    if (nameField > end - p) return d;
    const std::vector<uint8_t> name = input.readAt(p + 1, nameLength);
    d.pascalName.assign(name.begin(), name.end());
    d.nameFound = true;
    d.nameField = {p, nameField};
    p += nameField;

    // The key blocks: signature, key, length (8 bytes for some keys of a
    // version-2 document), data. Writers pad the data to an even or a
    // multiple-of-4 size; the padding is taken where the next block begins
    // (or the extra data end).
    bool chainEnds = true;
    while (p < end && chainEnds) {
        // Assumed broken until this pass completes a block, so every break below leaves it false,
        // while an empty chain keeps its initial true.
        chainEnds = false;
        if (d.blocks.size() >= kMaxBlocks || end - p < 12) break;
        uint8_t head[16] = {};
        // Capped at the end of the extra data, so a header running past it shows up as a short
        // count.
        const int64_t got = input.readAt(p, head, std::min<int64_t>(16, end - p));
        if (got < 12 || !isBlockSignature(head) || !printableKey(head + 4)) break;
        KeyBlock block;
        block.start = p;
        std::memcpy(block.key, head + 4, 4);
        const bool longLength = psd::blockLengthWidth(version, head, head + 4) == 8;
        int64_t dataLength;
        if (longLength) {
            if (got < 16 || be32(head + 8) != 0) break;  // beyond 4 GiB: not a record's block
            dataLength = be32(head + 12);
            block.dataOffset = p + 16;
        } else {
            dataLength = be32(head + 8);
            block.dataOffset = p + 12;
        }
        if (dataLength > end - block.dataOffset) break;
        block.dataLength = dataLength;
        const int64_t dataEnd = block.dataOffset + dataLength;
        block.next = -1;
        for (int64_t pad = 0; pad < 4 && block.next < 0; ++pad) {
            const int64_t at = dataEnd + pad;
            // With a block at 100 and data ending at 117, offsets 117, 118 and 120 are tried; 119
            // is neither even nor a multiple of 4 from the start. The end itself is accepted after
            // any padding up to 3 bytes.
            if (at == end) block.next = at;
            else if (at < end && (pad == 0 || (at % 2 == 0) || (at - block.start) % 4 == 0)) {
                uint8_t sig[4];
                if (end - at >= 12 && input.readAt(at, sig, 4) == 4 && isBlockSignature(sig)) block.next = at;
            }
        }
        // A block whose successor cannot be found is not stored, as its length is unconfirmed.
        if (block.next < 0) break;
        d.blocks.push_back(block);
        p = block.next;
        chainEnds = true;
    }

    // The first name that decodes to something and the first nonzero section type win; later
    // duplicates are ignored. The type is stored unchecked, so values above 3 can occur.
    for (const KeyBlock& block : d.blocks) {
        if (std::memcmp(block.key, "luni", 4) == 0 && d.unicodeName.empty()) {
            d.unicodeName = unicodeNameFrom(input, block);
        } else if ((std::memcmp(block.key, "lsct", 4) == 0 || std::memcmp(block.key, "lsdk", 4) == 0) &&
                   block.dataLength >= 4 && d.sectionType == 0) {
            uint8_t type[4];
            if (input.readAt(block.dataOffset, type, 4) == 4) d.sectionType = static_cast<int>(be32(type));
        }
    }
    d.whole = chainEnds && lengthInFile;
    return d;
}

}  // namespace belvix
