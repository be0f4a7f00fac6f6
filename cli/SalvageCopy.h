// Saving one document's salvaged files out of its work folder into
// DIR/<name>.recovered. The files go into a hidden folder of DIR first (mode
// 0700, see PrivateFolders.h), each moved when it lies on DIR's volume (a
// rename: no space needed) or else copied in 1024-byte chunks into a file
// created afresh (O_CREAT | O_EXCL | O_NOFOLLOW, so that nothing planted in
// its place is followed or overwritten). Only when every file is in place
// do the files and the folder get the modes the umask gives, and the folder
// its final name: a folder under that name is always complete.
//
// A document's work folder that lies in DIR's hidden work folder and holds
// the salvaged files and nothing else is itself given the modes and its
// final name instead: one rename, no hidden folder to fill, and no emptied
// folder left to remove (removing one waits for the disk on a volume that
// discards freed blocks, which stalled every document of a batch).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "cli/OutputNames.h"
#include "platform/Files.h"
#include "platform/Notifications.h"

namespace belvix::cli {

struct SaveSettings {
    // Free bytes of the volume holding a path (tests replace it); asked
    // with the hidden folder being filled.
    FreeSpaceQuery freeSpace = files::systemFreeSpace;
    mode_t umask = 022;
    // The document's own work folder, a sub-folder of a private (0700) one
    // made in DIR; empty: the files are always moved one by one.
    std::string workFolder;
};

struct SaveResult {
    enum class Status { Saved, Failed, Stopped } status = Status::Failed;
    std::string folder;             // the output folder, when saved
    std::vector<FileRecord> files;  // the records, filePath = the saved copy
    std::string error;              // why it failed
};

// Saves `records` (their filePath in the work folder) into `dir`, which must
// exist, under `name`. The copies need strictly more free bytes than they
// take in the volume's allocation unit; moves need none. When `stop`
// becomes true, or anything fails, the moved files go back and the hidden
// folder is removed: nothing of the save is left.
SaveResult saveSalvagedFiles(const std::vector<FileRecord>& records, const std::string& dir, const OutputName& name,
                             const SaveSettings& settings, const std::atomic<bool>& stop);

}  // namespace belvix::cli
