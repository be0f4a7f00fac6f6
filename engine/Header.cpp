// Document layout: the 26-byte file header test and the big-endian number
// readers every stage uses.
#include "engine/Repair.h"

#include <cstring>

namespace belvix {

Repair::Repair() : Repair(NotificationCenter::defaultCenter()) {}

Repair::Repair(NotificationCenter& center) : center_(&center), freeSpaceQuery_(files::systemFreeSpace) {
    setPauseRepair(false);
    setStopflag(false);
}

bool Repair::isFileValidAtPath(const std::string& path) const {
    uint8_t header[26] = {};
    ReadHandle input(path);
    input.readAt(0, header, sizeof header);  // missing bytes stay zero

    if (std::memcmp(header, "8BPS", 4) != 0) return false;
    if (header[4] != 0 || header[5] != 1) return false;  // version 1 only
    for (int i = 6; i < 12; ++i)
        if (header[i] != 0) return false;  // reserved
    if (header[22] != 0) return false;
    const uint8_t depth = header[23];
    if (depth != 16 && depth != 32 && depth != 1 && depth != 8) return false;
    if (header[24] != 0) return false;
    switch (header[25]) {
        case 0: case 1: case 2: case 3: case 4: case 7: case 8: case 9: return true;
        default: return false;
    }
}

int64_t Repair::sizeOfLength(const uint8_t* bytes, int n) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        // Each byte is shifted as a 32-bit quantity and taken as signed, so a
        // 4-byte field reads as a signed 32-bit value, a 2-byte one unsigned.
        uint32_t shifted = static_cast<uint32_t>(bytes[i]) << (8 * (n - 1 - i));
        sum += static_cast<int64_t>(static_cast<int32_t>(shifted));
    }
    return sum;
}

int64_t Repair::readLengthAt(int64_t offset) {
    // A short read overwrites only the bytes returned; the rest keep their
    // earlier content, as the scratch buffer is shared by every stage.
    uint8_t bytes[4];
    int64_t got = fileHandle.readAt(offset, bytes, 4);
    std::memcpy(temporary, bytes, static_cast<size_t>(got));
    return sizeOfLength(temporary, 4);
}

bool Repair::compressionCodeAt(int64_t offset, bool zipToo) {
    uint8_t code[2];
    if (fileHandle.readAt(offset, code, 2) < 2) return false;
    if (code[0] != 0) return false;
    return code[1] == 0 || code[1] == 1 || (zipToo && (code[1] == 2 || code[1] == 3));
}

}  // namespace belvix
