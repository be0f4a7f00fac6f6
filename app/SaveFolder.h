// Where a save goes: a new folder named after the document inside the folder
// the user chose, and the space its files take on that volume.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "engine/Repair.h"

namespace belvix::app {

// Creates `<parent>/<name>.recovered`, or the first free `-2`, `-3`, ...
// after it; a folder or file already there is never reused. Returns the new
// folder, or an empty string with the system's reason in `error`.
QString createSaveFolder(const QString& parent, const QString& name, QString* error);

// The bytes `files` take on a volume that hands out space in `unit` bytes:
// each file rounded up to whole units, and one unit for their folder.
uint64_t spaceNeeded(const std::vector<belvix::FileRecord>& files, uint64_t unit);

// "954 B", "2.3 KiB", "1.5 MiB", ...
QString humanSize(uint64_t bytes);

}  // namespace belvix::app
