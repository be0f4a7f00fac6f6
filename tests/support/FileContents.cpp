/*
 * Moves whole files between disk and memory and lists folder names, giving an empty result for a
 * missing file or folder instead of an error.
 */
#include "support/FileContents.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace belvix::testing {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const std::string& path) {
    // One read of the whole size: large documents read byte by byte crawl
    // in a sanitizer build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
    std::vector<uint8_t> bytes(size > 0 ? size_t(size) : 0);
    // The file was opened at its end to learn the size, so go back before reading.
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // gcount is 0 after a failed open and lower than asked after a short read, so only bytes
    // really read are returned.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path, ec)) names.push_back(entry.path().filename().string());
    // directory_iterator gives names in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace belvix::testing
