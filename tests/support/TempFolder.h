// A scratch folder for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace belvix::testing {

class TempFolder {
public:
    TempFolder();  // throws when no folder can be made
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // path()/name; creates the sub-folder when asked.
    std::string sub(const std::string& name, bool create = false) const;
    // Writes path()/name with `bytes` and answers its path.
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::string path_;
};

}  // namespace belvix::testing
