// Whole files and folder listings, for tests to write and check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace belvix::testing {

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Names in a folder, sorted; empty when it does not exist.
std::vector<std::string> listFolder(const std::string& path);

}  // namespace belvix::testing
