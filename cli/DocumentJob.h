// One document from start to end: header test, a repair run by its own
// engine in its own private work folder, then the salvaged files saved into
// DIR/<name>.recovered. The work folder is gone when this returns.
#pragma once

#include <functional>
#include <string>

#include "cli/DocumentResult.h"
#include "cli/Interrupt.h"
#include "platform/Files.h"

namespace belvix::cli {

struct JobSettings {
    std::string outputDir;     // DIR
    FreeSpaceQuery freeSpace;  // of the volume holding DIR (tests replace it)
    // Called on the run's thread with each progress report.
    std::function<void(const std::string& status, double percent)> onProgress;
};

DocumentResult repairDocument(const std::string& document, const JobSettings& settings, InterruptWatcher& interrupts);

}  // namespace belvix::cli
