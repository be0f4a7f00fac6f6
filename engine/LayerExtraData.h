// What a layer record holds from its blend-mode signature S on: blend key,
// opacity, clipping, flags and the extra data (layer mask data, blending
// ranges, the padded Pascal name, then a chain of "8BIM"/"8B64" key blocks).
// A damaged record's lengths cannot be trusted, so the extra data count as
// whole only when every part lies inside them and the chain ends exactly at
// their end; the parts found before the damage are still kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/PsdFormat.h"
#include "platform/Files.h"

namespace belvix {

// A byte range of the input document.
struct ByteRange {
    int64_t offset = 0;
    int64_t length = 0;
    int64_t end() const { return offset + length; }
};

// One additional layer information block of the chain.
struct KeyBlock {
    int64_t start = 0;      // its "8BIM" / "8B64"
    char key[5] = {};
    int64_t dataOffset = 0;
    int64_t dataLength = 0;
    int64_t next = 0;       // where the next block (or the end) lies: data plus padding
};

struct LayerExtraData {
    uint8_t blendKey[4] = {'n', 'o', 'r', 'm'};
    uint8_t opacity = 255;
    uint8_t clipping = 0;
    uint8_t flags = 0;

    ByteRange extra;            // the extra data as the record's length gives them
    bool maskDataFound = false;
    ByteRange maskData;         // after its 4-byte length
    bool blendingRangesFound = false;
    ByteRange blendingRanges;   // after its 4-byte length
    bool nameFound = false;
    std::string pascalName;     // the bytes as stored
    ByteRange nameField;        // length byte, name and padding
    std::vector<KeyBlock> blocks;
    bool whole = false;         // every part parsed and the chain ends at the extra data's end

    std::string unicodeName;    // "luni" as UTF-8; empty when absent
    int sectionType = 0;        // "lsct" / "lsdk": 1, 2 open a group, 3 closes one; 0 none
    // From the mask data, for flattening.
    uint8_t maskDefaultColour = 0;
    uint8_t maskFlags = 0;

    // The name the user gave the layer: the Unicode name, else the Pascal
    // name (taken as Latin-1), else "".
    std::string displayName() const;
};

// Reads the record at `signature` (its "8BIM" blend signature) of a document
// of format `version`, never past `fileSize`.
LayerExtraData readLayerExtraData(const ReadHandle& input, int64_t signature, int64_t fileSize, psd::Version version);

}  // namespace belvix
