#include "cli/WorkFolder.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Files.h"

namespace belvix::cli {

namespace {

std::string temporaryDirectory() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : dir.string();
}

}  // namespace

WorkFolder::WorkFolder() {
    std::string pattern = paths::appending(temporaryDirectory(), "belvix-repair-XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) privateFolder_ = buffer.data();  // mkdtemp uses mode 0700
}

WorkFolder::~WorkFolder() {
    if (created()) files::remove(privateFolder_);
}

std::string WorkFolder::enginePath() const { return paths::appending(privateFolder_, "recovered files"); }

}  // namespace belvix::cli
