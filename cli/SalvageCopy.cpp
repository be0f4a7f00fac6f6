#include "cli/SalvageCopy.h"

#include <utility>

#include "cli/OutputFolder.h"

namespace belvix::cli {

namespace {

constexpr int64_t kChunkSize = 1024;

enum class CopyStatus { Copied, Failed, Stopped };

// A missing source gives an empty copy, as it does when saving from the
// application; a target that cannot be written is a failure here, because a
// command-line caller must be able to trust the exit status.
CopyStatus copyInChunks(const std::string& source, const std::string& target, const std::atomic<bool>& stop) {
    if (!files::createFile(target)) return CopyStatus::Failed;
    AppendHandle output(target);
    if (!output.isOpen()) return CopyStatus::Failed;
    ReadHandle input(source);

    const int64_t size = files::size(source);
    const int64_t chunks = size / kChunkSize + (size % kChunkSize != 0 ? 1 : 0);
    uint8_t buffer[kChunkSize];
    for (int64_t i = 0; i < chunks; ++i) {
        if (stop.load()) return CopyStatus::Stopped;
        const int64_t got = input.readAt(i * kChunkSize, buffer, kChunkSize);
        if (got > 0 && !output.append(buffer, got)) return CopyStatus::Failed;
    }
    return CopyStatus::Copied;
}

}  // namespace

SaveResult saveSalvagedFiles(const std::vector<FileRecord>& records, uint64_t totalFilesSize, const std::string& dir,
                             const std::string& documentName, const FreeSpaceQuery& freeSpace,
                             const std::atomic<bool>& stop) {
    SaveResult result;
    if (!files::createDirectory(dir, true)) {
        result.error = "cannot create the folder " + dir;
        return result;
    }
    const uint64_t free = freeSpace ? freeSpace(dir) : 0;
    if (!(free > totalFilesSize)) {
        result.error =
            "! Not enough free disk space: The volume you have chosen to save data does not have enough free space "
            "to save the repaired file.";
        return result;
    }

    const std::string folder = createOutputFolder(dir, documentName);
    if (folder.empty()) {
        result.error = "cannot create a folder for " + documentName + ".recovered in " + dir;
        return result;
    }

    // On the work folder's own volume a file is moved (renamed), which costs
    // nothing whatever its size; elsewhere it is copied in chunks. A save
    // that fails or is stopped moves the moved files back, so that nothing
    // is lost from the work folder.
    std::vector<std::pair<std::string, std::string>> moved;  // (from, to)
    auto undo = [&] {
        for (const auto& [from, to] : moved) files::renameOnSameVolume(to, from);
        files::remove(folder);
    };
    for (const FileRecord& record : records) {
        FileRecord saved = record;
        saved.filePath = paths::appending(folder, paths::lastComponent(record.filePath));
        CopyStatus status = CopyStatus::Stopped;
        if (!stop.load()) {
            if (files::renameOnSameVolume(record.filePath, saved.filePath)) {
                moved.emplace_back(record.filePath, saved.filePath);
                status = CopyStatus::Copied;
            } else {
                status = copyInChunks(record.filePath, saved.filePath, stop);
            }
        }
        if (status != CopyStatus::Copied) {
            undo();
            result.status = status == CopyStatus::Stopped ? SaveResult::Status::Stopped : SaveResult::Status::Failed;
            if (status == CopyStatus::Failed) result.error = "cannot write " + saved.filePath;
            result.files.clear();
            return result;
        }
        result.files.push_back(std::move(saved));
    }
    result.status = SaveResult::Status::Saved;
    result.folder = folder;
    return result;
}

}  // namespace belvix::cli
