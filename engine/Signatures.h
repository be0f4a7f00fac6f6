// The signatures the layer stage looks for, and the tests of the bytes that
// follow "8BIM" (or "8BPS") in each.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/PsdFormat.h"

namespace belvix::signatures {

// All blend-mode keys of the format, Darken ("dark") included. The opacity
// byte after the key is not tested: any opacity is an ordinary layer.
inline constexpr char kBlendModeKeys[][5] = {
    "norm", "mul ", "lum ", "pLit", "over", "scrn", "hMix", "lddg", "sLit", "vLit",
    "idiv", "colr", "hue ", "lgCl", "pass", "sat ", "diss", "diff", "div ", "hLit",
    "lite", "smud", "fdiv", "fsub", "dkCl", "lbrn", "lLit", "dark",
};

// "8BIM" + a blend-mode key: a layer record's blend signature.
inline bool isBlendModeKey(const uint8_t* key) {
    for (const char* candidate : kBlendModeKeys)
        if (std::memcmp(key, candidate, 4) == 0) return true;
    return false;
}

// "8BIM" + "FMsk": the filter-mask block.
inline bool isFilterMaskKey(const uint8_t* key) { return psd::hasSignature(key, psd::kFilterMaskKey); }

// "8BPS" + version 1 or 2: a whole document embedded in this one.
inline bool isDocumentVersion(const uint8_t* tail) { return tail[0] == 0 && (tail[1] == 1 || tail[1] == 2); }

}  // namespace belvix::signatures
