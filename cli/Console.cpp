#include "cli/Console.h"

#include <algorithm>
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/Json.h"
#include "cli/TerminalText.h"

namespace belvix::cli {

namespace {

size_t terminalWidth(std::FILE* out) {
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

void Console::write(std::FILE* stream, const std::string& text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    if ((!written || std::fflush(stream) != 0) && stream == out_ && outError_ == 0) outError_ = errno ? errno : EIO;
}

Console::Console(bool progressBar, bool json, std::vector<std::string> documentNames, std::FILE* out, std::FILE* err)
    : progressBar_(progressBar), json_(json), out_(out), err_(err), names_(std::move(documentNames)),
      results_(names_.size()), emitted_(names_.size(), false) {}

void Console::progress(size_t index, const std::string& status, double percent) {
    if (!progressBar_) return;
    std::lock_guard lock(mutex_);
    barDocument_ = index;
    barStatus_ = status;
    barPercent_ = percent;
    drawBar();
}

void Console::documentFinished(size_t index, DocumentResult result) {
    std::lock_guard lock(mutex_);
    if (index >= results_.size()) return;
    results_[index] = std::move(result);
    ++finishedCount_;
    emitReady();
}

void Console::finish() {
    std::lock_guard lock(mutex_);
    for (size_t i = nextToEmit_; i < results_.size(); ++i)
        if (results_[i] && !emitted_[i]) {
            emit(*results_[i]);
            emitted_[i] = true;
        }
    nextToEmit_ = results_.size();
    clearBar();
}

void Console::emitReady() {
    while (nextToEmit_ < results_.size() && results_[nextToEmit_]) {
        emit(*results_[nextToEmit_]);
        emitted_[nextToEmit_] = true;
        ++nextToEmit_;
    }
    if (progressBar_ && finishedCount_ < results_.size()) drawBar();
}

void Console::emit(const DocumentResult& result) {
    if (result.outcome == Outcome::Stopped) return;  // interrupted: nothing of it remains
    clearBar();
    if (!result.reason.empty()) write(err_, "belvix-repair: " + quotedName(result.document) + ": " + result.reason + "\n");
    if (json_) write(out_, jsonLine(result) + "\n");
    else if (result.outcome == Outcome::Complete) write(out_, resultsTable(result));
}

std::string Console::resultsTable(const DocumentResult& result) {
    std::string text = result.document + ": Repair Completed, " + std::to_string(result.files.size()) +
                       (result.files.size() == 1 ? " file" : " files") + " saved in " + result.outputFolder + "\n";
    if (result.files.empty()) return text;

    // Columns are padded by characters, not bytes: layer names are UTF-8.
    auto characters = [](const std::string& s) {
        return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    size_t nameWidth = 4;   // "Name"
    size_t layerWidth = 5;  // "Layer"
    for (const FileRecord& f : result.files) {
        nameWidth = std::max(nameWidth, characters(f.fileName));
        layerWidth = std::max(layerWidth, characters(f.layerName));
    }
    auto row = [&](const std::string& number, const std::string& name, const std::string& layer, const std::string& size) {
        std::string line = "  " + std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + "  ";
        line += name + std::string(nameWidth - std::min(nameWidth, characters(name)), ' ') + "  ";
        line += layer + std::string(layerWidth - std::min(layerWidth, characters(layer)), ' ') + "  ";
        line += std::string(size.size() < 10 ? 10 - size.size() : 0, ' ') + size + "\n";
        return line;
    };
    text += row("No.", "Name", "Layer", "Size (KiB)");
    for (const FileRecord& f : result.files) text += row(f.fileNumber, f.fileName, f.layerName, f.fileSize);
    return text;
}

void Console::drawBar() {
    const size_t width = terminalWidth(err_);
    constexpr int kBarCells = 30;
    const double clamped = std::clamp(barPercent_, 0.0, 100.0);
    const int filled = static_cast<int>(clamped / 100.0 * kBarCells);

    char percent[32];
    std::snprintf(percent, sizeof percent, "%6.1f%%", barPercent_);
    std::string line = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "]" + percent;
    if (results_.size() > 1)
        line += "  (" + std::to_string(finishedCount_) + "/" + std::to_string(results_.size()) + " done)";
    if (barDocument_ < names_.size()) line += "  " + names_[barDocument_] + ":";
    line += " " + barStatus_;
    // One line only: a wrapped bar could not be redrawn in place.
    if (line.size() > width - 1) line.resize(width - 1);
    if (barShown_ && line == lastBar_) return;  // many reports repeat the same figure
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
