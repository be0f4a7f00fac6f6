// Everything belvix-repair prints. Results go out in the order the documents
// were given, each as soon as it and every document before it are done:
// a results table (or, with --json, one JSON line) on standard output, and
// the failure message on standard error. On a terminal, a progress bar with
// the engine's status text and percentage is redrawn on standard output.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/DocumentResult.h"

namespace belvix::cli {

class Console {
public:
    // `documentNames`: the file name of every document, in order.
    Console(bool progressBar, bool json, std::vector<std::string> documentNames, std::FILE* out = stdout,
            std::FILE* err = stderr);

    // Called on a run's thread for each progress report.
    void progress(size_t index, const std::string& status, double percent);
    void documentFinished(size_t index, DocumentResult result);
    // Prints what is still held back (after an interrupt some documents never
    // finish: they are passed over) and clears the progress bar.
    void finish();

    // The errno of the first failed write to standard output, or 0.
    int outputError() const { return outError_; }

    // The text of one document's results table (exposed for the tests).
    static std::string resultsTable(const DocumentResult& result);

private:
    void emitReady();
    void emit(const DocumentResult& result);
    void drawBar();
    void clearBar();
    void write(std::FILE* stream, const std::string& text);

    const bool progressBar_;
    const bool json_;
    std::FILE* out_;
    std::FILE* err_;
    const std::vector<std::string> names_;
    std::mutex mutex_;
    std::vector<std::optional<DocumentResult>> results_;
    std::vector<bool> emitted_;
    size_t nextToEmit_ = 0;
    size_t finishedCount_ = 0;
    int outError_ = 0;
    bool barShown_ = false;
    std::string lastBar_;
    // The latest report, shown by the bar.
    size_t barDocument_ = 0;
    std::string barStatus_;
    double barPercent_ = 0;
};

}  // namespace belvix::cli
