#include "cli/SalvageCopy.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "cli/PrivateFolders.h"
#include "platform/ChunkedCopy.h"

namespace belvix::cli {

namespace {

enum class CopyStatus { Copied, Failed, Stopped };

std::string errorText(int error) { return std::strerror(error); }

// A missing source gives an empty copy, as it does when saving from the
// application; a target that cannot be created or written is a failure.
CopyStatus copyInChunks(const std::string& source, const std::string& target, const std::atomic<bool>& stop,
                        std::string& error) {
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        error = "cannot create " + target + ": " + errorText(errno);
        return CopyStatus::Failed;
    }
    ReadHandle input(source);
    // What a chunk holds is written as read: a file that shrank or grew
    // meanwhile is copied as it is.
    const ChunkedCopy copy = copyInChunks(
        input, files::size(source), [&] { return stop.load(); },
        [&](const uint8_t* bytes, int64_t got, int64_t) {
            for (int64_t done = 0; done < got;) {
                const ssize_t put = ::write(out, bytes + done, static_cast<size_t>(got - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    error = "cannot write " + target + ": " + errorText(put < 0 ? errno : ENOSPC);
                    return false;
                }
                done += put;
            }
            return true;
        });
    CopyStatus status = copy == ChunkedCopy::Done      ? CopyStatus::Copied
                        : copy == ChunkedCopy::Stopped ? CopyStatus::Stopped
                                                       : CopyStatus::Failed;
    if (::close(out) != 0 && status == CopyStatus::Copied) {
        error = "cannot write " + target + ": " + errorText(errno);
        status = CopyStatus::Failed;
    }
    return status;
}

dev_t deviceOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : static_cast<dev_t>(-1);
}

// The bytes the copies take on the volume of `folder`: every file that is
// not on it, rounded up to the volume's allocation unit.
uint64_t bytesToCopy(const std::vector<FileRecord>& records, const std::string& folder) {
    const dev_t device = deviceOf(folder);
    const uint64_t unit = files::allocationUnit(folder);
    uint64_t total = 0;
    for (const FileRecord& record : records) {
        struct stat st {};
        if (::stat(record.filePath.c_str(), &st) != 0 || st.st_dev == device) continue;
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        total += (size + unit - 1) / unit * unit;
    }
    return total;
}

// Whether `folder` lies in a folder of `dir` and holds the records' files
// (regular files, each named once) and nothing else.
bool holdsTheSalvageAlone(const std::string& folder, const std::string& dir, const std::vector<FileRecord>& records) {
    if (folder.empty() || records.empty() || paths::parent(paths::parent(folder)) != dir) return false;
    std::set<std::string> names;
    for (const FileRecord& record : records)
        if (paths::parent(record.filePath) != folder || !names.insert(paths::lastComponent(record.filePath)).second)
            return false;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return false;
    size_t found = 0;
    bool alone = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (!names.count(name) || ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            alone = false;
            break;
        }
        ++found;
    }
    ::closedir(listing);
    return alone && found == names.size();
}

// The work folder itself becomes the output folder. It lies in a private
// folder, so nothing can be planted in it or swapped for it meanwhile; it
// was made under DIR as the hidden folder would have been, so it has the
// same owner and group.
SaveResult publishWorkFolder(const std::vector<FileRecord>& records, const std::string& dir, const OutputName& name,
                             const SaveSettings& settings, const std::atomic<bool>& stop) {
    SaveResult result;
    auto fail = [&](SaveResult::Status status, const std::string& error) {
        result.status = status;
        result.error = error;
        return result;
    };
    if (stop.load()) return fail(SaveResult::Status::Stopped, "");
    const mode_t fileMode = 0666 & ~settings.umask;
    for (const FileRecord& record : records)
        if (::chmod(record.filePath.c_str(), fileMode) != 0)
            return fail(SaveResult::Status::Failed,
                        "cannot set the mode of " + record.filePath + ": " + errorText(errno));
    const std::string& work = settings.workFolder;
    if (::chmod(work.c_str(), 0777 & ~settings.umask) != 0)
        return fail(SaveResult::Status::Failed, "cannot set the mode of " + work + ": " + errorText(errno));
    if (stop.load()) return fail(SaveResult::Status::Stopped, "");
    const std::string folder = publishFolder(work, dir, name);
    if (folder.empty())
        return fail(SaveResult::Status::Failed,
                    "cannot name the folder " + name.text() + " in " + dir + ": " + errorText(errno));
    for (const FileRecord& record : records) {
        FileRecord saved = record;
        saved.filePath = paths::appending(folder, paths::lastComponent(record.filePath));
        result.files.push_back(std::move(saved));
    }
    result.status = SaveResult::Status::Saved;
    result.folder = folder;
    return result;
}

}  // namespace

SaveResult saveSalvagedFiles(const std::vector<FileRecord>& records, const std::string& dir, const OutputName& name,
                             const SaveSettings& settings, const std::atomic<bool>& stop) {
    if (holdsTheSalvageAlone(settings.workFolder, dir, records))
        return publishWorkFolder(records, dir, name, settings, stop);
    SaveResult result;
    const std::string staging = createPrivateFolder(dir, PrivateKind::Save);
    if (staging.empty()) {
        result.error = "cannot write in " + dir + ": " + errorText(errno);
        return result;
    }

    std::vector<std::pair<std::string, std::string>> moved;  // (from, to)
    auto fail = [&](SaveResult::Status status, const std::string& error) {
        // Best effort: the save has failed already and says so; a file that
        // cannot be put back goes with the staging folder, as it would with
        // the work folder at the job's end.
        for (const auto& [from, to] : moved) (void)files::renameNoReplace(to, from);
        (void)files::remove(staging);
        result.status = status;
        result.error = error;
        result.files.clear();
        return result;
    };

    const uint64_t needed = bytesToCopy(records, staging);
    const uint64_t free = settings.freeSpace ? settings.freeSpace(staging) : 0;
    if (needed > 0 && !(free > needed))
        return fail(SaveResult::Status::Failed, "no space left in " + dir + " (needed " + std::to_string(needed) +
                                                    ", free " + std::to_string(free) + ")");

    const mode_t fileMode = 0666 & ~settings.umask;
    for (const FileRecord& record : records) {
        if (stop.load()) return fail(SaveResult::Status::Stopped, "");
        FileRecord saved = record;
        saved.filePath = paths::appending(staging, paths::lastComponent(record.filePath));
        const FileResult renamed = files::renameNoReplace(record.filePath, saved.filePath);
        if (renamed) {
            moved.emplace_back(record.filePath, saved.filePath);
        } else if (renamed.error == std::errc::cross_device_link || renamed.error == std::errc::no_such_file_or_directory) {
            std::string error;
            const CopyStatus status = copyInChunks(record.filePath, saved.filePath, stop, error);
            if (status == CopyStatus::Stopped) return fail(SaveResult::Status::Stopped, "");
            if (status == CopyStatus::Failed) return fail(SaveResult::Status::Failed, error);
        } else {
            return fail(SaveResult::Status::Failed, "cannot save " + saved.filePath + ": " + renamed.cause());
        }
        // The folder is this process's alone (0700), so the name still
        // holds the file just placed there.
        if (::chmod(saved.filePath.c_str(), fileMode) != 0)
            return fail(SaveResult::Status::Failed, "cannot set the mode of " + saved.filePath + ": " + errorText(errno));
        result.files.push_back(std::move(saved));
    }
    if (stop.load()) return fail(SaveResult::Status::Stopped, "");

    if (::chmod(staging.c_str(), 0777 & ~settings.umask) != 0)
        return fail(SaveResult::Status::Failed, "cannot set the mode of " + staging + ": " + errorText(errno));
    const std::string folder = publishFolder(staging, dir, name);
    if (folder.empty()) return fail(SaveResult::Status::Failed, "cannot name the folder " + name.text() + " in " + dir +
                                                                    ": " + errorText(errno));
    for (FileRecord& saved : result.files)
        saved.filePath = paths::appending(folder, paths::lastComponent(saved.filePath));
    result.status = SaveResult::Status::Saved;
    result.folder = folder;
    return result;
}

}  // namespace belvix::cli
