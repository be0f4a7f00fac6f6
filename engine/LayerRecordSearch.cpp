// Finding layer records by their blend-mode signature: "8BIM" followed by
// one of the format's blend-mode keys. Every candidate must also pass the
// record check, so that the record table holds records, not noise.
#include "engine/Repair.h"

#include <cstring>

#include "engine/LayerRecord.h"
#include "engine/SignatureFind.h"
#include "engine/WindowCount.h"

namespace belvix {

namespace {

// All blend-mode keys of the format, Darken ("dark") included. The opacity
// byte after the key is not tested: any opacity is an ordinary layer.
constexpr char kBlendModeKeys[][5] = {
    "norm", "mul ", "lum ", "pLit", "over", "scrn", "hMix", "lddg", "sLit", "vLit",
    "idiv", "colr", "hue ", "lgCl", "pass", "sat ", "diss", "diff", "div ", "hLit",
    "lite", "smud", "fdiv", "fsub", "dkCl", "lbrn", "lLit", "dark",
};

bool isBlendModeKey(const uint8_t* key) {
    for (const char* candidate : kBlendModeKeys)
        if (std::memcmp(key, candidate, 4) == 0) return true;
    return false;
}

bool isDocumentVersion(const uint8_t* tail) { return tail[0] == 0 && (tail[1] == 1 || tail[1] == 2); }

}  // namespace

int64_t Repair::search_8BIMnorm(int64_t start, int64_t length) {
    return windowedScan(start, length, 4, isBlendModeKey, false);
}

int64_t Repair::embeddedDocumentOffset() {
    if (embeddedDocument_ >= 0) return embeddedDocument_;
    // A smart object embeds a whole document ("8BPS" and version 1 or 2);
    // the records inside it belong to that document, not to this one.
    const int64_t at = aborted() ? -1 : findSignatureInFile(fileHandle, 27, files::size(filePath), "8BPS", 6, isDocumentVersion);
    const int64_t found = at >= 0 ? at : INT64_MAX;
    embeddedDocument_ = found;
    return found;
}

int16_t Repair::countAndFindOffsetOf8BIMnorm(int64_t start, int64_t length) {
    const int64_t embedded = embeddedDocumentOffset();
    LayerRecordReader reader(*this);
    LayerRecord record;
    int16_t count = 0;
    int64_t p = search_8BIMnorm(start, length);
    while (p != 0 && !aborted() && p < embedded && count < kRecordTableSize) {
        if (stopRequestedAfterPause()) break;
        if (reader.read(p, record, false)) offset8BIMnorm[count++] = p;
        p = search_8BIMnorm(p + 8, length);
    }
    return count;
}

}  // namespace belvix
