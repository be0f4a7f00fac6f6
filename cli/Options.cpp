/*
 * Turns the argument list into an Options value, or into an error text for the user.
 * parseCommandLine walks the arguments once, left to right, and sorts each into a document, a long
 * option or a bundle of short ones. Both option forms end in the same two helpers, setValue for
 * options with a value and setFlag for the rest, so a setting behaves alike however it is spelled.
 * The first error ends the walk, and a repeated option with a value keeps the last one given.
 */
#include "cli/Options.h"

namespace belvix::cli {

namespace {

// A job count is a plain positive decimal number; the cap keeps a typo from
// asking for millions of threads.
constexpr unsigned kMaxJobs = 1024;

// Threads per document: more than the layer stage can use gains nothing.
constexpr unsigned kMaxThreads = 64;

// The length limit comes first and keeps the value at 9999 or less, so the sum cannot overflow; a
// cap above 9999 would need a longer limit. Leading zeros pass within the four characters: "0008"
// is 8. Signs, spaces and 0 are refused, and `count` is written only on success, so a bad value
// leaves the earlier setting alone.
bool parseCount(const std::string& text, unsigned most, unsigned& count) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > most) return false;
    count = value;
    return true;
}

// The options that take a value, by short letter and long name.
struct ValueOption {
    char letter;  // 0: long only
    const char* name;
};
// The parser looks here to learn whether an option takes a value, while setValue gives the name
// its meaning. A new entry needs a branch there too, or its value would be accepted and dropped.
constexpr ValueOption kValueOptions[] = {{'o', "output"}, {'j', "jobs"}, {'t', "threads"}, {0, "work-dir"}, {0, "progress"}};

// Stores `value` for the option named `name`; an error text, or "".
std::string setValue(Options& o, const std::string& name, const std::string& value) {
    if (name == "output") {
        if (value.empty()) return "the output folder must not be empty";
        o.outputDir = value;
    } else if (name == "work-dir") {
        if (value.empty()) return "the work folder must not be empty";
        o.workDir = value;
    } else if (name == "jobs") {
        if (!parseCount(value, kMaxJobs, o.jobs))
            return "-j needs a number of documents from 1 to " + std::to_string(kMaxJobs) + ", not '" + value + "'";
    } else if (name == "threads") {
        if (!parseCount(value, kMaxThreads, o.threads))
            return "-t needs a number of threads from 1 to " + std::to_string(kMaxThreads) + ", not '" + value + "'";
    } else if (name == "progress") {
        if (value == "auto") o.progress = ProgressWhen::Auto;
        else if (value == "always") o.progress = ProgressWhen::Always;
        else if (value == "never") o.progress = ProgressWhen::Never;
        else return "--progress takes auto, always or never, not '" + value + "'";
    }
    return "";
}

// Long names and single letters share this one lookup. False means the name is no known flag, and
// then nothing has been changed.
bool setFlag(Options& o, const std::string& name) {
    if (name == "json") o.json = true;
    else if (name == "quiet" || name == "q") o.quiet = true;
    else if (name == "verbose" || name == "v") o.verbose = true;
    else if (name == "help" || name == "h") o.help = true;
    else if (name == "version") o.version = true;
    else return false;
    return true;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine parsed;
    Options& o = parsed.options;
    // Returns a copy of `parsed`, so the options read before the error travel along with the
    // message.
    auto fail = [&](const std::string& message) {
        parsed.error = message;
        return parsed;
    };

    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument are too short to be options and count as documents.
        // After "--" everything does, which allows a document name that begins with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            o.documents.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        if (arg[1] == '-') {  // --name, --name=VALUE, --name VALUE
            const size_t equals = arg.find('=');
            // The name ends at the first "=", so a value may contain more of them: "--output=a=b"
            // has its "=" at index 8, giving the 6 letters of "output" and the value "a=b".
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            bool takesValue = false;
            for (const ValueOption& v : kValueOptions) takesValue = takesValue || name == v.name;
            if (!takesValue) {
                if (equals != std::string::npos) {
                    // setFlag serves here to tell a known flag from an unknown name, so that each
                    // gets its own message. The parse fails either way.
                    if (setFlag(o, name)) return fail("option '--" + name + "' takes no value");
                    return fail("unknown option '--" + name + "'");
                }
                // The length test keeps the short letters, which setFlag also knows, from passing
                // as long options: "--q" is unknown.
                if (name.size() < 2 || !setFlag(o, name)) return fail("unknown option '" + arg + "'");
                continue;
            }
            std::string value;
            if (equals != std::string::npos) value = arg.substr(equals + 1);
            else if (name == "progress") value = "always";  // a bare --progress
            else if (i + 1 < args.size()) value = args[++i];
            else return fail("option '--" + name + "' needs a value");
            const std::string error = setValue(o, name, value);
            if (!error.empty()) return fail(error);
            continue;
        }

        // A bundle of short options: flags, then at most one that takes a
        // value, from the rest of the bundle or from the next argument.
        for (size_t k = 1; k < arg.size(); ++k) {
            const char letter = arg[k];
            const ValueOption* valued = nullptr;
            for (const ValueOption& v : kValueOptions)
                if (v.letter == letter) valued = &v;
            if (valued) {
                std::string value;
                // "-qj4" sets quiet and then gives jobs the value "4", while "-oq" names an output
                // folder "q". An "=" has no special meaning here: "-j=4" passes on "=4", which
                // parseCount refuses.
                if (k + 1 < arg.size()) value = arg.substr(k + 1);
                else if (i + 1 < args.size()) value = args[++i];
                else return fail(std::string("option '-") + letter + "' needs a value");
                const std::string error = setValue(o, valued->name, value);
                if (!error.empty()) return fail(error);
                // The value has used up the rest of the bundle, so its characters must not be read
                // as further letters.
                break;
            }
            // The name passed on is one character long, so only the single-letter spellings in
            // setFlag can match it.
            if (!setFlag(o, std::string(1, letter))) return fail(std::string("unknown option '-") + letter + "'");
        }
    }

    // Help and version need no document. The check waits until all arguments are read, because
    // either flag may come last; an error found earlier still wins over them.
    if (!o.help && !o.version && o.documents.empty()) return fail("no document given");
    return parsed;
}

// This text is written by hand and nothing ties it to the option table, setFlag or the exit codes,
// so a change to any of those has to be repeated here.
std::string usageText() {
    return "Usage: belvix-repair [OPTION]... DOCUMENT...\n"
           "Salvages what it can from damaged Photoshop documents (.psd, .pdd, .psb).\n"
           "\n"
           "Each DOCUMENT is repaired in a private work folder, and its salvaged files\n"
           "(thumbnail, layer and mask documents, repaired composite) are saved into\n"
           "DIR/<name>.recovered/, where <name> is the document's file name. An existing\n"
           "folder of that name is never touched: <name>.recovered-2/, -3, ... are used.\n"
           "A folder appears under its name only once every file is in it.\n"
           "\n"
           "  -o, --output DIR     folder for the results (default: the current folder)\n"
           "      --work-dir DIR   where the private work folder goes (default: in the\n"
           "                       output folder, so that saving moves files instead of\n"
           "                       copying them)\n"
           "  -j, --jobs N         repair up to N documents at once (default: one per core)\n"
           "  -t, --threads N      write each document's layers on N threads (default: the\n"
           "                       cores shared among the documents repaired at once, at\n"
           "                       most 8 per document)\n"
           "      --json           one JSON object per document per line on standard\n"
           "                       output, then a summary object\n"
           "      --progress[=WHEN]  a progress line on standard error: auto (on a\n"
           "                       terminal without -q or -v, the default), always or\n"
           "                       never\n"
           "  -q, --quiet          print errors only\n"
           "  -v, --verbose        the engine's diagnostic lines on standard error\n"
           "  -h, --help           show this text\n"
           "      --version        show the version\n"
           "\n"
           "Exit status: 0 every document was repaired and saved; 1 a repair failed,\n"
           "salvaged nothing, or its results could not be saved (or standard output\n"
           "could not be written); 2 a usage error, an output or work folder that cannot\n"
           "be written, or a document that is missing, not a regular file or not a\n"
           "Photoshop document; 128+N stopped by signal N (130 for Ctrl-C), results of\n"
           "unfinished documents removed.\n";
}

// The first piece is made a std::string so that + joins text; two plain character arrays could not
// be added.
std::string versionText() { return std::string("belvix-repair ") + BELVIX_VERSION + "\n"; }

}  // namespace belvix::cli
