// Everything belvix-repair prints. Results go out in the order the documents
// were given, each as soon as it and every document before it are done: a
// results table (or, with --json, one JSON line) on standard output, and the
// cause of a failure on standard error. A summary follows at the end. The
// progress line, when asked for, is one line on standard error for all the
// documents together, redrawn in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/DocumentResult.h"

namespace belvix::cli {

struct ConsoleSettings {
    bool progress = false;  // draw the progress line
    bool json = false;
    bool quiet = false;     // errors only
};

class Console {
public:
    // `documentSizes`: the size in bytes of every document, in order (the
    // progress line counts bytes).
    Console(ConsoleSettings settings, std::vector<uint64_t> documentSizes, std::FILE* out = stdout,
            std::FILE* err = stderr);

    // Called on a run's thread for each progress report.
    void progress(size_t index, double percent);
    void documentFinished(size_t index, DocumentResult result);
    // Prints what is still held back (after an interrupt some documents never
    // finish: they are passed over), clears the progress line and prints the
    // summary.
    void finish();

    // The errno of the first failed write to standard output, or 0.
    int outputError() const { return outError_; }

    // The text of one document's results table, and of the summary line
    // (exposed for the tests).
    static std::string resultsTable(const DocumentResult& result);
    struct Counts {
        size_t repaired = 0, empty = 0, invalid = 0, failed = 0;
    };
    static std::string summaryLine(const Counts& counts);

private:
    void emitReady();
    void emit(const DocumentResult& result);
    void drawBar(bool force);
    void clearBar();
    void write(std::FILE* stream, const std::string& text);

    const ConsoleSettings settings_;
    std::FILE* out_;
    std::FILE* err_;
    const std::vector<uint64_t> sizes_;
    uint64_t totalBytes_ = 0;
    std::mutex mutex_;
    std::vector<std::optional<DocumentResult>> results_;
    std::vector<double> percent_;  // of each document, 0 to 100
    size_t nextToEmit_ = 0;
    size_t finishedCount_ = 0;
    Counts counts_;
    int outError_ = 0;
    bool barShown_ = false;
    std::string lastBar_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

// "954 B", "2.3 KiB", "1.0 MiB": never "0" for a file that is not empty.
std::string humanSize(uint64_t bytes);

}  // namespace belvix::cli
