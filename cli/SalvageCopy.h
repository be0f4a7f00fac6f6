// Saving one document's salvaged files out of its work folder, by the same
// rules as saving from the application: the destination volume must have
// strictly more free bytes than the files' total size, and every file is
// saved under its own name: moved when the destination is on the work
// folder's volume, otherwise copied in 1024-byte chunks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Notifications.h"

namespace belvix::cli {

struct SaveResult {
    enum class Status { Saved, Failed, Stopped } status = Status::Failed;
    std::string folder;             // the output folder, when saved
    std::vector<FileRecord> files;  // the records, filePath = the saved copy
    std::string error;              // why it failed
};

// Saves `records` (their filePath in the work folder) into a new
// DIR/<documentName>.recovered folder. DIR is created with its parents when
// missing. When `stop` becomes true, or anything fails, the files moved are
// moved back and the partly written output folder is removed again.
SaveResult saveSalvagedFiles(const std::vector<FileRecord>& records, uint64_t totalFilesSize, const std::string& dir,
                             const std::string& documentName, const FreeSpaceQuery& freeSpace,
                             const std::atomic<bool>& stop);

}  // namespace belvix::cli
