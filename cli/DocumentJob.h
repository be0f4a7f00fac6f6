// One document from start to end: a repair run by its own engine in its own
// folder inside the work folder, then the salvaged files saved into
// DIR/<name>.recovered. The document's work folder is gone when this
// returns. The header test has been passed before.
#pragma once

#include <functional>
#include <string>

#include "cli/DocumentResult.h"
#include "cli/Interrupt.h"
#include "cli/OutputNames.h"
#include "cli/SalvageCopy.h"

namespace belvix::cli {

struct JobSettings {
    std::string workFolder;   // the engine's folder for this document
    std::string workParent;   // the folder the user knows it by (-o or --work-dir), for messages
    std::string outputDir;    // DIR
    OutputName outputName;    // given out before the runs began
    SaveSettings save;
    unsigned threads = 1;     // that write the document's layers
    // Called on the run's thread with each progress report.
    std::function<void(const std::string& status, double percent)> onProgress;
};

DocumentResult repairDocument(const std::string& document, const JobSettings& settings, InterruptWatcher& interrupts);

}  // namespace belvix::cli
