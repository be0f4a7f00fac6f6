// Pieces shared by the programs that write synthetic Photoshop documents for
// the benchmarks: big-endian numbers, PackBits coding of a row, Pascal names
// and the 26-byte file header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace belvix::bench {

using Bytes = std::vector<uint8_t>;

inline void be16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline void be32(Bytes& b, uint32_t v) {
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}

// PackBits, appended to `out`: runs of three or more equal bytes become
// repeat runs (at most 128 long), everything else literal runs of at most
// 128 bytes.
inline void packBitsAppend(const uint8_t* row, size_t n, Bytes& out) {
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        const size_t start = i;
        size_t len = 0;
        while (i < n && len < 128) {
            size_t r = 1;
            while (i + r < n && r < 3 && row[i + r] == row[i]) ++r;
            if (r >= 3) break;
            ++i;
            ++len;
        }
        out.push_back(uint8_t(len - 1));
        out.insert(out.end(), row + start, row + start + len);
    }
}

inline Bytes packBits(const uint8_t* row, size_t n) {
    Bytes out;
    packBitsAppend(row, n, out);
    return out;
}

// A Pascal string (length byte, then the characters) padded with zeros to a
// multiple of `pad` bytes, the length byte included.
inline void pascalName(Bytes& b, const std::string& name, size_t pad) {
    const size_t len = name.size() > 255 ? 255 : name.size();
    const size_t start = b.size();
    b.push_back(uint8_t(len));
    b.insert(b.end(), name.begin(), name.begin() + std::ptrdiff_t(len));
    while ((b.size() - start) % pad) b.push_back(0);
}

// The file header of a version-1 document: signature, version, six reserved
// bytes, channel count, height, width, depth, colour mode (3 = RGB).
inline void fileHeader(Bytes& b, uint32_t width, uint32_t height, uint32_t channels = 3,
                       uint32_t depth = 8, uint32_t mode = 3) {
    b.reserve(b.size() + 26);
    for (uint8_t c : {'8', 'B', 'P', 'S'}) b.push_back(c);
    be16(b, 1);
    for (int i = 0; i < 6; ++i) b.push_back(0);
    be16(b, channels);
    be32(b, height);
    be32(b, width);
    be16(b, depth);
    be16(b, mode);
}

}  // namespace belvix::bench
