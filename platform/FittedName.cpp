#include "platform/FittedName.h"

#include <cstdint>
#include <cstdio>

namespace belvix {

namespace {

constexpr size_t kHashBytes = 9;  // "~" and 8 hex digits

// FNV-1a, 32 bits: stable across runs and builds, unlike std::hash.
uint32_t nameHash(const std::string& name) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    return hash;
}

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string fittedName(const std::string& name, size_t maxBytes) {
    if (name.size() <= maxBytes) return name;
    size_t keep = maxBytes > kHashBytes ? maxBytes - kHashBytes : 0;
    // Never cut a character in two: back up to the start of the one cut.
    while (keep > 0 && isContinuationByte(static_cast<unsigned char>(name[keep]))) --keep;
    char suffix[kHashBytes + 1];
    std::snprintf(suffix, sizeof suffix, "~%08x", nameHash(name));
    return name.substr(0, keep) + suffix;
}

}  // namespace belvix
