// What became of one document on the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Notifications.h"

namespace belvix::cli {

enum class Outcome {
    Complete,    // repaired, and every salvaged file saved
    Empty,       // the run completed, but salvaged nothing: no folder made
    Unrepair,    // the run reported "unrepair" or ended without a result
    SaveFailed,  // the run completed, but its files could not be saved
    Invalid,     // missing, not a regular file, or refused by the header test
    Stopped,     // interrupted; nothing of it is left on disk
};

struct DocumentResult {
    std::string document;           // as given on the command line
    Outcome outcome = Outcome::Unrepair;
    std::vector<FileRecord> files;  // the result list, filePath = the saved copy
    uint64_t totalFilesSize = 0;    // bytes, as the run reported them
    std::string outputFolder;       // empty unless saved
    std::string reason;             // why it failed, for messages; empty when complete
    bool headerInferred = false;    // the document's header was lost and inferred
};

// 0 complete, 1 empty, unrepair or save failed, 2 invalid. Several
// documents: the highest wins.
inline int exitStatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Complete: return 0;
        case Outcome::Empty:
        case Outcome::Unrepair:
        case Outcome::SaveFailed: return 1;
        case Outcome::Invalid: return 2;
        case Outcome::Stopped: return 130;
    }
    return 1;
}

}  // namespace belvix::cli
