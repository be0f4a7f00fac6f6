#include "cli/WorkFolder.h"

#include <cerrno>

#include "cli/PrivateFolders.h"
#include "platform/Files.h"

namespace belvix::cli {

WorkFolder::WorkFolder(const std::string& parent) {
    path_ = createPrivateFolder(parent, PrivateKind::Work);
    if (path_.empty()) error_ = errno;
}

WorkFolder::~WorkFolder() {
    // Best effort: a folder left behind is removed as stale by a later run.
    if (created()) (void)files::remove(path_);
}

std::string WorkFolder::documentFolder(size_t index) const {
    return paths::appending(path_, std::to_string(index + 1));
}

}  // namespace belvix::cli
