#include "cli/OutputFolder.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/Files.h"

namespace belvix::cli {

namespace {
// Enough for any real use; bounds the search in a folder full of old results.
constexpr int kMaxSuffix = 10000;
}  // namespace

std::string createOutputFolder(const std::string& dir, const std::string& documentName) {
    const std::string base = paths::appending(dir, documentName + ".recovered");
    for (int suffix = 1; suffix <= kMaxSuffix; ++suffix) {
        const std::string candidate = suffix == 1 ? base : base + "-" + std::to_string(suffix);
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) return "";
    }
    return "";
}

}  // namespace belvix::cli
