#include "cli/Options.h"

namespace belvix::cli {

namespace {

// A job count is a plain positive decimal number; the cap keeps a typo from
// asking for millions of threads.
constexpr unsigned kMaxJobs = 1024;

bool parseJobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > kMaxJobs) return false;
    jobs = value;
    return true;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    Options& o = parsed.options;
    auto fail = [&](const std::string& message) {
        parsed.error = message;
        return parsed;
    };

    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            o.documents.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        // Options that take a value accept "-o DIR", "-oDIR", "--output DIR"
        // and "--output=DIR".
        std::string value;
        bool takesValue = false;
        char which = 0;
        if (arg == "-o" || arg == "--output" || arg == "-j" || arg == "--jobs") {
            which = (arg == "-o" || arg == "--output") ? 'o' : 'j';
            if (i + 1 >= args.size()) return fail("option " + arg + " needs a value");
            value = args[++i];
            takesValue = true;
        } else if (arg.rfind("--output=", 0) == 0 || arg.rfind("--jobs=", 0) == 0) {
            which = arg[2] == 'o' ? 'o' : 'j';
            value = arg.substr(arg.find('=') + 1);
            takesValue = true;
        } else if (arg.size() > 2 && (arg.rfind("-o", 0) == 0 || arg.rfind("-j", 0) == 0)) {
            which = arg[1];
            value = arg.substr(2);
            takesValue = true;
        }
        if (takesValue) {
            if (which == 'o') {
                if (value.empty()) return fail("the output folder must not be empty");
                o.outputDir = value;
            } else if (!parseJobs(value, o.jobs)) {
                return fail("-j needs a number of documents from 1 to " + std::to_string(kMaxJobs) + ", not '" + value + "'");
            }
            continue;
        }

        if (arg == "--json") o.json = true;
        else if (arg == "-q" || arg == "--quiet") o.quiet = true;
        else if (arg == "-h" || arg == "--help") o.help = true;
        else if (arg == "--version") o.version = true;
        else return fail("unknown option " + arg);
    }

    if (!o.help && !o.version && o.documents.empty()) return fail("no document given");
    return parsed;
}

std::string usageText() {
    return "Usage: belvix-repair [-o DIR] [--json] [-q] [-j N] DOCUMENT...\n"
           "Salvages what it can from damaged Photoshop documents (.psd, .pdd).\n"
           "\n"
           "Each DOCUMENT is repaired in a private work folder, and its salvaged files\n"
           "(thumbnail, layer and mask documents, repaired composite) are copied into\n"
           "DIR/<name>.recovered/, where <name> is the document's file name. An existing\n"
           "folder of that name is never touched: <name>.recovered-2/, -3, ... are used.\n"
           "\n"
           "  -o, --output DIR  folder for the results (default: the current folder)\n"
           "      --json        one JSON object per document per line on standard output\n"
           "                    (no progress bar, no results table)\n"
           "  -q, --quiet       no progress bar and no diagnostic lines\n"
           "  -j, --jobs N      repair up to N documents at once (default: one per core)\n"
           "  -h, --help        show this text\n"
           "      --version     show the version\n"
           "\n"
           "Exit status: 0 every document was repaired and saved; 1 a repair failed or\n"
           "its results could not be saved; 2 a usage error, or a document is missing or\n"
           "not a Photoshop document; 130 interrupted (Ctrl-C), results of unfinished\n"
           "documents removed.\n";
}

std::string versionText() { return std::string("belvix-repair ") + BELVIX_VERSION + "\n"; }

}  // namespace belvix::cli
