/*
 * Makes a uniquely named folder under the system's temporary directory, builds paths inside it,
 * and deletes the tree when the object goes.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/FileContents.h"

namespace belvix::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "belvix-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real path only after this
    // call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code remove_all reports failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempFolder::sub(const std::string& name, bool create) const {
    std::string p = path_ + "/" + name;
    // Nested names such as "a/b" work, and an existing folder is no error.
    if (create) fs::create_directories(p);
    return p;
}

std::string TempFolder::file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string p = sub(name);
    writeFile(p, bytes);
    return p;
}

}  // namespace belvix::testing
