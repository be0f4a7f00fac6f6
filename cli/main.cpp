// belvix-repair [-o DIR] [--json] [-q] [-j N] DOCUMENT...
//
// Repairs each damaged Photoshop document in its own private work folder and
// copies the salvaged files into DIR/<name>.recovered/.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/Console.h"
#include "cli/DocumentJob.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "platform/Files.h"
#include "platform/Log.h"

using namespace belvix;
using namespace belvix::cli;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    const ParsedCommandLine parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "belvix-repair: %s\n%s", parsed.error.c_str(), usageText().c_str());
        return 2;
    }
    const Options& options = parsed.options;
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }

    const std::string outputDir = absoluteFolder(options.outputDir);
    if (files::exists(outputDir) && !files::isDirectory(outputDir)) {
        std::fprintf(stderr, "belvix-repair: %s is not a folder\n", options.outputDir.c_str());
        return 2;
    }

    // A reader that goes away must not kill the program before it has
    // cleaned up its work folders.
    std::signal(SIGPIPE, SIG_IGN);
    InterruptWatcher interrupts;  // before any other thread

    const bool progressBar = !options.quiet && !options.json && ::isatty(STDOUT_FILENO);
    // The engine's diagnostic lines would tear the progress bar apart.
    setLogEnabled(!options.quiet && !progressBar);

    std::vector<std::string> names;
    for (const std::string& document : options.documents) names.push_back(paths::lastComponent(document));
    Console console(progressBar, options.json, names);

    const size_t count = options.documents.size();
    size_t jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = std::min(jobs, count);

    std::atomic<size_t> next{0};
    std::atomic<int> status{0};
    auto worker = [&] {
        for (size_t i = next++; i < count && !interrupts.interrupted(); i = next++) {
            JobSettings settings;
            settings.outputDir = outputDir;
            settings.freeSpace = files::systemFreeSpace;
            settings.onProgress = [&console, i](const std::string& text, double percent) {
                console.progress(i, text, percent);
            };
            DocumentResult result = repairDocument(options.documents[i], settings, interrupts);
            int mine = exitStatusOf(result.outcome);
            for (int seen = status.load(); mine > seen && !status.compare_exchange_weak(seen, mine);) {
            }
            console.documentFinished(i, std::move(result));
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs; ++t) threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();
    console.finish();

    if (interrupts.interrupted()) {
        std::fprintf(stderr, "belvix-repair: interrupted; results of unfinished documents removed\n");
        return 128 + interrupts.signal();
    }
    return status.load();
}
