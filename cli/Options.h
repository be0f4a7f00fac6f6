// The command line of belvix-repair:
//   belvix-repair [-qv] [-o DIR] [-j N] [-t N] [--work-dir DIR] [--json]
//                 [--progress=WHEN] DOCUMENT...
// Short options may be bundled (-qj2, -qo DIR); long options take their
// value as --name=VALUE or --name VALUE.
#pragma once

#include <string>
#include <vector>

namespace belvix::cli {

enum class ProgressWhen { Auto, Always, Never };

struct Options {
    std::string outputDir = ".";  // -o: where the <name>.recovered folders go
    std::string workDir;          // --work-dir: where the work folder goes; empty: in outputDir
    bool json = false;            // --json: one JSON object per document per line
    bool quiet = false;           // -q: errors only
    bool verbose = false;         // -v: the engine's diagnostic lines on standard error
    ProgressWhen progress = ProgressWhen::Auto;  // --progress: auto = only on a terminal
    unsigned jobs = 0;            // -j: documents at once; 0 = one per core
    unsigned threads = 0;         // -t: threads per document; 0 = the cores shared among the jobs
    bool help = false;
    bool version = false;
    std::vector<std::string> documents;
};

struct ParsedCommandLine {
    Options options;
    std::string error;  // not empty: a usage error, described in one line
};

// `args` are the arguments after the program name.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

std::string usageText();
std::string versionText();

}  // namespace belvix::cli
