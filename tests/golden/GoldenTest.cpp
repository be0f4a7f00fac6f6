// Golden outputs: each small document in documents/ is repaired and the
// files of its work folder (name, size, SHA-256) and the result list are
// compared with the listing committed beside it. The documents are made by
// make_goldens.py; the listings are rewritten by running this test with
// BELVIX_UPDATE_GOLDENS=1, after which `git diff` shows what changed.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "engine/Repair.h"
#include "platform/Notifications.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

std::string sha256Of(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return "unreadable";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex().toStdString();
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one repair of `document` leaves: the outcome, the result list in its
// order, then every file of the work folder by name.
std::string listingOf(const fs::path& document, const fs::path& work) {
    belvix::NotificationCenter center;
    std::vector<belvix::Payload> posts;
    center.addObserver(belvix::kRepairNotification, [&](const belvix::Payload& p) { posts.push_back(p); });
    belvix::Repair repair(center);
    repair.repairFileAtPath_andSaveAtPath(document.string(), work.string());

    std::ostringstream out;
    for (const auto& post : posts) {
        if (const auto* abort = std::get_if<belvix::AbortPayload>(&post)) out << "abort: " << abort->unrepair << "\n";
        if (const auto* done = std::get_if<belvix::CompletionPayload>(&post)) {
            out << "complete: " << done->complete << " total=" << done->totalFilesSize << "\n";
            for (const auto& file : done->files)
                out << "result: " << file.fileNumber << " " << file.kind << " \"" << file.fileName << "\" "
                    << file.fileSize << " KiB layer=\"" << file.layerName << "\"\n";
        }
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(work))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        out << "file: \"" << file.filename().string() << "\" " << fs::file_size(file) << " " << sha256Of(file)
            << "\n";
    return out.str();
}

std::vector<fs::path> goldenDocuments() {
    std::vector<fs::path> documents;
    for (const auto& entry : fs::directory_iterator(BELVIX_GOLDEN_DIR "/documents"))
        if (entry.path().extension() == ".psd") documents.push_back(entry.path());
    std::sort(documents.begin(), documents.end());
    return documents;
}

}  // namespace

TEST(Golden, EveryDocumentSalvagesAsItsListingSays) {
    const auto documents = goldenDocuments();
    ASSERT_FALSE(documents.empty()) << "no documents in " << BELVIX_GOLDEN_DIR "/documents";
    const bool update = std::getenv("BELVIX_UPDATE_GOLDENS") != nullptr;
    const belvix::testing::TempFolder scratch;
    for (const auto& document : documents) {
        SCOPED_TRACE(document.filename().string());
        const fs::path work = fs::path(scratch.path()) / document.stem();
        const std::string listing = listingOf(document, work);
        fs::path expected = document;
        expected.replace_extension(".expected");
        if (update) {
            std::ofstream(expected, std::ios::binary) << listing;
        } else {
            ASSERT_TRUE(fs::exists(expected)) << "no listing " << expected << ": run with BELVIX_UPDATE_GOLDENS=1";
            EXPECT_EQ(readText(expected), listing)
                << "the salvage of " << document.filename() << " changed; if that is meant, rewrite the listings "
                << "with BELVIX_UPDATE_GOLDENS=1 build/bin/golden_tests and review them with git diff";
        }
    }
}
