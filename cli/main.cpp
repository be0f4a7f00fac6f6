// belvix-repair [OPTION]... DOCUMENT...
//
// Repairs each damaged Photoshop document in a private work folder and
// saves the salvaged files into DIR/<name>.recovered/.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cli/Console.h"
#include "cli/DocumentJob.h"
#include "cli/InputCheck.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/OutputNames.h"
#include "cli/PrivateFolders.h"
#include "cli/TerminalText.h"
#include "cli/WorkFolder.h"
#include "engine/LayerThreads.h"
#include "platform/Cores.h"
#include "platform/Files.h"
#include "platform/Log.h"

using namespace belvix;
using namespace belvix::cli;

namespace {

constexpr int kUsageError = 2;

void message(const std::string& text) { std::fprintf(stderr, "belvix-repair: %s\n", text.c_str()); }
void message(const std::string& name, const std::string& text) { message(quotedName(name) + ": " + text); }

// Started with standard input, output or error closed, the program would
// open its first files under those numbers and write its report into a
// salvaged file. They are opened on /dev/null instead: standard output for
// reading only, so that writing the report fails and says so.
void openMissingStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// The process's umask, read before any thread starts (reading it means
// setting it).
mode_t currentUmask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Absolute and without "." or "..", so that the paths printed and written to
// JSON stay valid whatever the caller's current folder.
std::string absoluteFolder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(dir, ec);
    if (ec) return dir;
    path = path.lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A folder the tool must write into, created with its parents when missing:
// "" when usable, otherwise why not.
std::string prepareFolder(const std::string& dir) {
    if (files::exists(dir) && !files::isDirectory(dir)) return "not a folder";
    // The cause is that of the first missing folder on the way.
    if (const FileResult made = files::createDirectory(dir, true); !made) return "cannot create: " + made.cause();
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return std::string("cannot write: ") + std::strerror(errno);
    return "";
}

// Each run allocates its buffers afresh. By default the allocator hands the
// large ones back to the system when they are freed and the next document
// faults them in again as zeroed pages (about 2,000 page faults per 32 MiB
// document, each taking the process's address-space lock that every thread
// of a batch shares). Kept instead, a thread reuses them for its next
// document: the process keeps what its busiest moment needed, no more.
void keepFreedMemoryForReuse() {
    constexpr int kMmapThreshold = 64 << 20;  // larger blocks still come and go with the system
    constexpr int kTrimThreshold = 256 << 20;
    (void)::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    (void)::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

bool flushStandardOutput() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

int printText(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (flushStandardOutput()) return 0;
    message(std::string("write error on standard output: ") + std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    openMissingStandardStreams();
    keepFreedMemoryForReuse();
    const ParsedCommandLine parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        message(parsed.error);
        std::fputs("Try 'belvix-repair --help'.\n", stderr);
        return kUsageError;
    }
    const Options& options = parsed.options;
    if (options.help) return printText(usageText());
    if (options.version) return printText(versionText());

    const std::string outputDir = absoluteFolder(options.outputDir);
    const std::string workParent = options.workDir.empty() ? outputDir : absoluteFolder(options.workDir);
    for (const auto& [given, dir] : {std::pair{options.outputDir, outputDir}, std::pair{options.workDir, workParent}}) {
        if (given.empty()) continue;
        const std::string problem = prepareFolder(dir);
        if (!problem.empty()) {
            message(given, problem);
            return kUsageError;
        }
    }
    // What a run killed outright (SIGKILL, a crash) left behind.
    removeStalePrivateFolders(outputDir);
    if (workParent != outputDir) removeStalePrivateFolders(workParent);

    const mode_t umask = currentUmask();
    // A reader that goes away must not kill the program before it has
    // cleaned up its work folders.
    std::signal(SIGPIPE, SIG_IGN);
    InterruptWatcher interrupts;  // before any other thread

    setLogEnabled(options.verbose);

    // Every document is checked first: the refused ones are reported at
    // once, a document given twice is repaired once, and the output folders
    // are given out in command-line order before any run starts.
    struct Job {
        std::string document;
        std::optional<DocumentResult> refused;
    };
    std::vector<Job> jobs;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    std::vector<std::string> acceptedNames;
    for (const std::string& document : options.documents) {
        const InputCheck check = checkDocument(document);
        if (check.accepted && !seen.insert({check.device, check.inode}).second) {
            message(document, "given more than once; repaired once");
            continue;
        }
        Job job{document, std::nullopt};
        if (!check.accepted) {
            DocumentResult refused;
            refused.document = document;
            refused.outcome = Outcome::Invalid;
            refused.reason = check.reason;
            job.refused = std::move(refused);
        } else {
            acceptedNames.push_back(paths::lastComponent(document));
        }
        jobs.push_back(std::move(job));
    }
    const std::vector<OutputName> outputNames = assignOutputNames(outputDir, acceptedNames);

    WorkFolder work(workParent);
    if (!work.created()) {
        message(options.workDir.empty() ? options.outputDir : options.workDir,
                std::string("cannot create a work folder: ") + std::strerror(work.error()));
        return kUsageError;
    }

    std::vector<uint64_t> sizes;
    for (const Job& job : jobs) sizes.push_back(static_cast<uint64_t>(files::size(job.document)));
    ConsoleSettings consoleSettings;
    // -v's lines on standard error would tear an automatic progress line apart.
    consoleSettings.progress = options.progress == ProgressWhen::Always ||
                               (options.progress == ProgressWhen::Auto && !options.quiet && !options.verbose &&
                                ::isatty(STDERR_FILENO));
    consoleSettings.json = options.json;
    consoleSettings.quiet = options.quiet;
    Console console(consoleSettings, sizes);

    std::atomic<int> status{0};
    auto record = [&](size_t index, DocumentResult result) {
        const int mine = exitStatusOf(result.outcome);
        for (int seenStatus = status.load(); mine > seenStatus && !status.compare_exchange_weak(seenStatus, mine);) {
        }
        console.documentFinished(index, std::move(result));
    };

    std::vector<size_t> toRepair;
    std::vector<OutputName> nameOf(jobs.size());
    for (size_t i = 0, accepted = 0; i < jobs.size(); ++i) {
        if (jobs[i].refused) {
            record(i, std::move(*jobs[i].refused));
        } else {
            nameOf[i] = outputNames[accepted++];
            toRepair.push_back(i);
        }
    }

    const size_t threadCount = std::min<size_t>(
        options.jobs ? options.jobs : usableCores(), toRepair.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t k = next++; k < toRepair.size() && !interrupts.interrupted(); k = next++) {
            const size_t i = toRepair[k];
            JobSettings settings;
            settings.workFolder = work.documentFolder(i);
            settings.workParent = options.workDir.empty() ? options.outputDir : options.workDir;
            settings.outputDir = outputDir;
            settings.outputName = nameOf[i];
            settings.save.umask = umask;
            settings.threads = options.threads ? options.threads : defaultLayerThreads(static_cast<unsigned>(threadCount));
            settings.onProgress = [&console, i](const std::string&, double percent) { console.progress(i, percent); };
            setLogPrefix("belvix-repair: " + quotedName(jobs[i].document) + ": ");
            record(i, repairDocument(jobs[i].document, settings, interrupts));
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; ++t) threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();
    console.finish();

    int exitStatus = status.load();
    if (console.outputError() != 0 || !flushStandardOutput()) {
        message(std::string("write error on standard output: ") +
                std::strerror(console.outputError() ? console.outputError() : errno));
        exitStatus = std::max(exitStatus, 1);
    }
    if (interrupts.interrupted()) {
        message("interrupted; results of unfinished documents removed");
        return 128 + interrupts.signal();
    }
    return exitStatus;
}
