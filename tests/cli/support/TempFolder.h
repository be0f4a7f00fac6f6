// A scratch folder for one test, removed afterwards, and small file helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace belvix::testing {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // path()/name; creates the sub-folder when asked.
    std::string sub(const std::string& name, bool create = false) const;

private:
    std::string path_;
};

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Names in a folder, sorted; empty when it does not exist.
std::vector<std::string> listFolder(const std::string& path);

}  // namespace belvix::testing
