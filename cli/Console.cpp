/*
 * Turns what the repair threads report into ordered terminal output. Reports may arrive on several
 * threads and in any order, so each public call that changes state takes the one mutex, and the
 * private helpers rely on it being held. A finished result waits in its document's slot until the
 * earlier slots are filled, then is counted and printed. The progress bar is erased before result
 * text goes out and drawn again while documents remain. finish() comes last, because it passes
 * over empty slots and prints the counts.
 */
#include "cli/Console.h"

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/Json.h"
#include "cli/TerminalText.h"
#include "platform/Files.h"

namespace belvix::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarCells = 20;

// When the stream is not a terminal the call fails, and some terminals report 0 columns; both give
// 80. The result is therefore at least 1, which drawBar needs before it subtracts 1.
size_t terminalWidth(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Columns a text takes on the terminal, counted in characters.
size_t columns(const std::string& text) {
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: C3 A9, one
    // accented letter, adds 1 and not 2.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string padded(const std::string& text, size_t width, bool right) {
    const std::string fill(width > columns(text) ? width - columns(text) : 0, ' ');
    return right ? fill + text : text + fill;
}

std::string duration(double seconds) {
    const long total = static_cast<long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

}  // namespace

std::string humanSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit, so a huge size shows as many PiB instead of running past the table.
    // 1572864 bytes start as 1536 KiB, are divided once more and print as 1.5 MiB.
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// results_ and percent_ take their length from sizes_ because documentSizes has been moved from by
// then. This holds only while sizes_ is declared before them in the class.
Console::Console(ConsoleSettings settings, std::vector<uint64_t> documentSizes, std::FILE* out, std::FILE* err)
    : settings_(settings), out_(out), err_(err), sizes_(std::move(documentSizes)), results_(sizes_.size()),
      percent_(sizes_.size(), 0.0) {
    for (uint64_t size : sizes_) totalBytes_ += size;
}

void Console::write(std::FILE* stream, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // Flushing at once makes a full disk or closed pipe show up at this write. The first failure
    // on out_ is kept; EIO stands in for an errno of 0, which outputError() would report as
    // success.
    if ((!written || std::fflush(stream) != 0) && stream == out_ && outError_ == 0) outError_ = errno ? errno : EIO;
}

void Console::progress(size_t index, double percent) {
    if (!settings_.progress) return;
    std::lock_guard lock(mutex_);
    if (index >= percent_.size()) return;
    percent_[index] = std::clamp(percent, 0.0, 100.0);
    drawBar(false);
}

// Call this once per document, since each call adds to finishedCount_. The percentage goes to 100
// whatever the outcome, so the bytes of a failed document count as done in the bar.
void Console::documentFinished(size_t index, DocumentResult result) {
    std::lock_guard lock(mutex_);
    if (index >= results_.size()) return;
    percent_[index] = 100.0;
    results_[index] = std::move(result);
    ++finishedCount_;
    emitReady();
}

void Console::finish() {
    std::lock_guard lock(mutex_);
    for (size_t i = nextToEmit_; i < results_.size(); ++i)
        if (results_[i]) emit(*results_[i]);
    nextToEmit_ = results_.size();
    clearBar();
    if (settings_.json) {
        write(out_, "{\"summary\": {\"repaired\": " + std::to_string(counts_.repaired) +
                        ", \"empty\": " + std::to_string(counts_.empty) + ", \"invalid\": " +
                        std::to_string(counts_.invalid) + ", \"failed\": " + std::to_string(counts_.failed) + "}}\n");
    } else if (!settings_.quiet) {
        write(out_, summaryLine(counts_) + "\n");
    }
}

// If document 1 finishes before document 0, the loop stops at once on the empty slot 0. When 0
// arrives, one call prints both and leaves nextToEmit_ at 2.
void Console::emitReady() {
    while (nextToEmit_ < results_.size() && results_[nextToEmit_]) {
        emit(*results_[nextToEmit_]);
        ++nextToEmit_;
    }
    // Forced, because the finished count has changed even when no result could be printed yet.
    if (settings_.progress && finishedCount_ < results_.size()) drawBar(true);
}

void Console::emit(const DocumentResult& result) {
    switch (result.outcome) {
        case Outcome::Stopped: return;  // interrupted: nothing of it remains
        case Outcome::Complete: ++counts_.repaired; break;
        case Outcome::Empty: ++counts_.empty; break;
        case Outcome::Invalid: ++counts_.invalid; break;
        case Outcome::Unrepair:
        case Outcome::SaveFailed: ++counts_.failed; break;
    }
    // The bar leaves the cursor on its own line, so text written without erasing it first would
    // run into it.
    clearBar();
    if (!result.reason.empty()) write(err_, "belvix-repair: " + quotedName(result.document) + ": " + result.reason + "\n");
    if (settings_.json) write(out_, jsonLine(result) + "\n");
    else if (result.outcome == Outcome::Complete && !settings_.quiet) write(out_, resultsTable(result));
}

std::string Console::resultsTable(const DocumentResult& result) {
    const size_t count = result.files.size();
    std::string text = quotedName(result.document) + ": Repair Completed, " + std::to_string(count) +
                       (count == 1 ? " file" : " files") + " saved in " + quotedName(result.outputFolder) + "\n";
    if (result.files.empty()) return text;

    struct Row {
        std::string number, name, layer, size;
    };
    // The headings are an ordinary row, so they count in the widths below and no column is
    // narrower than its title.
    std::vector<Row> rows{{"No.", "File", "Layer", "Size"}};
    for (const FileRecord& f : result.files)
        rows.push_back({f.fileNumber, quotedName(paths::lastComponent(f.filePath)), shownText(f.layerName),
                        humanSize(static_cast<uint64_t>(files::size(f.filePath)))});
    size_t numberWidth = 0, nameWidth = 0, layerWidth = 0, sizeWidth = 0;
    for (const Row& r : rows) {
        numberWidth = std::max(numberWidth, columns(r.number));
        nameWidth = std::max(nameWidth, columns(r.name));
        layerWidth = std::max(layerWidth, columns(r.layer));
        sizeWidth = std::max(sizeWidth, columns(r.size));
    }
    for (const Row& r : rows)
        text += "  " + padded(r.number, numberWidth, true) + "  " + padded(r.name, nameWidth, false) + "  " +
                padded(r.layer, layerWidth, false) + "  " + padded(r.size, sizeWidth, true) + "\n";
    return text;
}

std::string Console::summaryLine(const Counts& counts) {
    std::string line = std::to_string(counts.repaired) + " repaired, ";
    if (counts.empty) line += std::to_string(counts.empty) + " empty, ";
    return line + std::to_string(counts.invalid) + " invalid, " + std::to_string(counts.failed) + " failed";
}

void Console::drawBar(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && barShown_ && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;

    double done = 0;
    // Documents weigh by size: 100 and 300 bytes at 50 and 100 percent give 350 of 400, a fraction
    // of 0.875, and 17.5 cells are cut to 17.
    for (size_t i = 0; i < sizes_.size(); ++i) done += static_cast<double>(sizes_[i]) * percent_[i] / 100.0;
    const double fraction = totalBytes_ ? done / static_cast<double>(totalBytes_) : 0.0;
    const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * kBarCells);
    const double seconds = std::chrono::duration<double>(now - start_).count();

    std::string line = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "] " +
                       std::to_string(finishedCount_) + "/" + std::to_string(sizes_.size()) + " documents, " +
                       humanSize(static_cast<uint64_t>(done)) + " of " + humanSize(totalBytes_);
    // Too early a rate would make the ETA jump about, and with nothing done the rate would be 0
    // and the ETA a division by zero.
    if (seconds > 0.5 && done > 0) {
        const double rate = done / seconds;
        line += ", " + humanSize(static_cast<uint64_t>(rate)) + "/s, ETA " +
                duration((static_cast<double>(totalBytes_) - done) / rate);
    }
    // One line only: a wrapped line could not be redrawn in place.
    const size_t width = terminalWidth(err_);
    if (line.size() > width - 1) line.resize(width - 1);
    if (barShown_ && line == lastBar_) return;
    // The carriage return puts the new text over the old, and the escape sequence erases what is
    // left of a longer old line. There is no newline, so the next draw can do the same.
    write(err_, "\r" + line + "\x1b[K");
    lastBar_ = line;
    barShown_ = true;
}

void Console::clearBar() {
    if (!barShown_) return;
    write(err_, "\r\x1b[K");
    barShown_ = false;
}

}  // namespace belvix::cli
