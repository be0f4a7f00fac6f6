// The tool's own hidden folders: the work folder of a run and the folder a
// save fills before it is published under its final name. Each is named
//   .belvix-repair-<kind>.<host>.<pid>.XXXXXX
// after the process that made it, so that a later run can tell the folders
// a killed run left behind (their owner is gone) from those of a run still
// going on, on this machine or on another one sharing the folder.
#pragma once

#include <string>

namespace belvix::cli {

enum class PrivateKind { Work, Save };

// Creates a fresh folder of mode 0700 in `parent` and answers its path, or
// "" (errno set) when it cannot be created.
std::string createPrivateFolder(const std::string& parent, PrivateKind kind);

// Removes, with everything in them, the folders of that pattern in
// `parent` that belong to this user, were made on this host, and whose
// process no longer exists. Symbolic links and anything else are left.
void removeStalePrivateFolders(const std::string& parent);

}  // namespace belvix::cli
