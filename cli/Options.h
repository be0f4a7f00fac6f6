// The command line of belvix-repair:
//   belvix-repair [-o DIR] [--json] [-q] [-j N] DOCUMENT...
#pragma once

#include <string>
#include <vector>

namespace belvix::cli {

struct Options {
    std::string outputDir = ".";  // -o: where the <name>.recovered folders go
    bool json = false;            // --json: one JSON object per document per line
    bool quiet = false;           // -q: no progress bar, no diagnostic lines
    unsigned jobs = 0;            // -j: documents at once; 0 = one per core
    bool help = false;
    bool version = false;
    std::vector<std::string> documents;
};

struct ParsedCommandLine {
    Options options;
    std::string error;  // not empty: a usage error, described
};

// `args` are the arguments after the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText();
std::string versionText();

}  // namespace belvix::cli
