/*
 * Chooses a folder name per document without creating anything, so the choice is a forecast that
 * publishFolder later claims by a rename, counting on from the chosen suffix when the name has
 * been taken since.
 */
#include "cli/OutputNames.h"

#include <cerrno>
#include <set>

#include "platform/FittedName.h"
#include "platform/Files.h"

namespace belvix::cli {

namespace {

// Enough for any real use; bounds the search in a folder full of old results.
constexpr int kMaxSuffix = 10000;
constexpr const char* kSuffix = ".recovered";
// ".recovered" and the longest "-n".
constexpr size_t kLongestAddition = sizeof ".recovered-10000" - 1;

}  // namespace

std::vector<OutputName> assignOutputNames(const std::string& dir, const std::vector<std::string>& documentNames) {
    std::vector<OutputName> names;
    std::set<std::string> given;
    for (const std::string& document : documentNames) {
        // The name leaves room for 16 bytes, the length of ".recovered-10000", so that a suffix
        // raised later still fits.
        OutputName name{fittedName(document, kMaxNameBytes - kLongestAddition) + kSuffix, 1};
        while (name.suffix < kMaxSuffix &&
               (given.count(name.text()) || files::exists(paths::appending(dir, name.text()))))
            ++name.suffix;
        given.insert(name.text());
        names.push_back(name);
    }
    return names;
}

std::string publishFolder(const std::string& staging, const std::string& dir, OutputName name) {
    for (; name.suffix <= kMaxSuffix; ++name.suffix) {
        const std::string target = paths::appending(dir, name.text());
        if (files::renameNoReplace(staging, target)) return target;
        // Only a taken target is worth another suffix; other errors end the search with errno as
        // the rename left it.
        if (errno != EEXIST && errno != ENOTEMPTY) return "";
    }
    errno = EEXIST;
    return "";
}

}  // namespace belvix::cli
