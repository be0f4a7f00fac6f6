// Saving a document's salvaged files into DIR/<name>.recovered: the space a
// move and a copy need, the hidden folder that is published only when
// complete, the names given out in order and never reused, modes that
// follow the umask, nothing followed or replaced that someone planted, and
// the clean-up of a stopped or failed save, and a work folder published
// whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "cli/OutputNames.h"
#include "cli/PrivateFolders.h"
#include "cli/SalvageCopy.h"
#include "platform/Files.h"
#include "support/FileContents.h"
#include "support/TempFolder.h"

namespace belvix::cli {
namespace {

using belvix::testing::listFolder;
using belvix::testing::readFile;
using belvix::testing::TempFolder;
using belvix::testing::writeFile;

std::vector<uint8_t> patterned(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 10));
    return bytes;
}

// A work folder holding files of the given sizes, and their records.
std::vector<FileRecord> makeWorkFiles(const std::string& folder, const std::vector<size_t>& sizes) {
    std::vector<FileRecord> records;
    EXPECT_TRUE(files::createDirectory(folder, true));
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        writeFile(folder + "/" + name, patterned(sizes[i]));
        records.push_back({std::to_string(i + 1), "file" + std::to_string(i), std::to_string(sizes[i] >> 10),
                           folder + "/" + name, "layer", ""});
    }
    return records;
}

SaveSettings freeBytes(uint64_t bytes) {
    SaveSettings settings;
    settings.freeSpace = [bytes](const std::string&) { return bytes; };
    return settings;
}

const std::atomic<bool> noStop{false};
const OutputName kName{"a.psd.recovered", 1};

// A scratch folder on another volume than `than`, for the copy across
// volumes; empty where the machine has none.
std::string otherVolumeFolder(const std::string& than) {
    struct stat a {}, b {};
    if (::stat(than.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return "";
    char pattern[] = "/dev/shm/belvix-save-XXXXXX";
    return ::mkdtemp(pattern) ? pattern : "";
}

struct OtherVolume {
    std::string path;
    explicit OtherVolume(const std::string& than) : path(otherVolumeFolder(than)) {}
    ~OtherVolume() {
        if (!path.empty()) (void)files::remove(path);
    }
};

// A move is a rename and needs no space at all; a copy needs strictly more
// than the files take in whole allocation units of the destination.
TEST(SaveSalvagedFiles, SpaceNeededForAMoveAndForACopy) {
    TempFolder tmp;
    OtherVolume elsewhere(tmp.path());
    if (elsewhere.path.empty()) std::cout << "no second volume (/dev/shm): only the move is tried\n";
    const uint64_t unit = files::allocationUnit(tmp.path());
    const std::vector<size_t> sizes = {1000, 2500, 0};
    const auto rounded = [unit](uint64_t size) { return (size + unit - 1) / unit * unit; };
    const uint64_t copyNeeds = rounded(1000) + rounded(2500);
    struct Case {
        const char* what;
        bool copied;
        uint64_t free;
        bool saved;
    } cases[] = {
        {"move, no space free", false, 0, true},
        {"copy, exactly what it takes", true, copyNeeds, false},
        {"copy, one byte more", true, copyNeeds + 1, true},
        {"copy, the byte sizes only", true, 3501, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        if (c.copied && elsewhere.path.empty()) continue;
        SCOPED_TRACE(c.what);
        const std::string work = (c.copied ? elsewhere.path : tmp.path()) + "/work" + std::to_string(n);
        const std::string dir = tmp.sub("out" + std::to_string(n++), true);
        const std::vector<FileRecord> records = makeWorkFiles(work, sizes);
        const SaveResult result = saveSalvagedFiles(records, dir, kName, freeBytes(c.free), noStop);
        EXPECT_EQ(result.status == SaveResult::Status::Saved, c.saved) << result.error;
        if (c.saved) {
            EXPECT_EQ(listFolder(dir), std::vector<std::string>{"a.psd.recovered"});
            for (size_t i = 0; i < sizes.size(); ++i)
                EXPECT_EQ(readFile(dir + "/a.psd.recovered/file" + std::to_string(i) + ".bin"), patterned(sizes[i]));
            EXPECT_EQ(files::exists(records[0].filePath), c.copied) << "moved on one volume, copied across";
        } else {
            EXPECT_NE(result.error.find("no space left in " + dir + " (needed " + std::to_string(copyNeeds)), std::string::npos)
                << result.error;
            EXPECT_TRUE(listFolder(dir).empty()) << "nothing is left of a refused save";
            EXPECT_TRUE(files::exists(records[0].filePath));
        }
    }
}

TEST(SaveSalvagedFiles, SavedFilesAreByteIdenticalAndCarryTheirRecords) {
    TempFolder tmp;
    OtherVolume elsewhere(tmp.path());
    for (const std::string& base : {tmp.path(), elsewhere.path}) {
        if (base.empty()) continue;
        const std::vector<size_t> sizes = {0, 1, 1023, 1024, 1025, 4 * 1024 + 904, 100000};
        std::vector<FileRecord> records = makeWorkFiles(base + "/work", sizes);
        // A recorded file that is missing (its creation failed) gives an empty copy.
        records.push_back({"8", "gone", "0", base + "/work/gone.psd", "layer", ""});
        std::vector<std::vector<uint8_t>> contents;
        for (const FileRecord& r : records) contents.push_back(readFile(r.filePath));
        const std::string dir = tmp.sub(base == tmp.path() ? "moved" : "copied", true);

        const SaveResult saved = saveSalvagedFiles(records, dir, kName, freeBytes(UINT64_MAX), noStop);
        ASSERT_EQ(saved.status, SaveResult::Status::Saved) << saved.error;
        EXPECT_EQ(saved.folder, dir + "/a.psd.recovered");
        ASSERT_EQ(saved.files.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(saved.files[i].filePath, saved.folder + "/" + paths::lastComponent(records[i].filePath));
            EXPECT_EQ(saved.files[i].fileNumber, records[i].fileNumber);
            EXPECT_EQ(saved.files[i].fileName, records[i].fileName);
            EXPECT_EQ(readFile(saved.files[i].filePath), contents[i]) << saved.files[i].filePath;
        }
        EXPECT_EQ(listFolder(dir), std::vector<std::string>{"a.psd.recovered"}) << "no hidden folder is left";
    }
}

TEST(SaveSalvagedFiles, FilesAndFolderTakeTheirModesFromTheUmask) {
    TempFolder tmp;
    for (mode_t umask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        const std::string dir = tmp.sub("out" + std::to_string(umask), true);
        SaveSettings settings = freeBytes(UINT64_MAX);
        settings.umask = umask;
        const SaveResult saved = saveSalvagedFiles(makeWorkFiles(tmp.sub("work" + std::to_string(umask)), {10, 20}),
                                                   dir, kName, settings, noStop);
        ASSERT_EQ(saved.status, SaveResult::Status::Saved);
        struct stat st {};
        ASSERT_EQ(::stat(saved.folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777 & ~umask);
        for (const FileRecord& f : saved.files) {
            ASSERT_EQ(::stat(f.filePath.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~umask) << f.filePath;
        }
    }
}

// Someone plants symbolic links while the save runs: at the final name
// (pointing at a folder of theirs) and inside the hidden folder being
// filled (pointing at a file of theirs). Nothing is written through either
// link, and the salvage ends up complete in a folder of its own.
TEST(SaveSalvagedFiles, LinksPlantedDuringTheSaveAreNeverFollowed) {
    TempFolder tmp;
    OtherVolume elsewhere(tmp.path());
    for (const std::string& base : {tmp.path(), elsewhere.path}) {
        if (base.empty()) continue;
        SCOPED_TRACE(base == tmp.path() ? "moved" : "copied");
        const std::string dir = tmp.sub(base == tmp.path() ? "out-moved" : "out-copied", true);
        const std::string theirs = tmp.sub(base == tmp.path() ? "theirs-moved" : "theirs-copied", true);
        writeFile(theirs + "/victim", {'v'});
        const std::vector<FileRecord> records = makeWorkFiles(base + "/work", {3000, 10});

        SaveSettings settings;
        std::string staging;
        // The free-space query runs with the hidden folder made and empty.
        settings.freeSpace = [&](const std::string& folder) {
            staging = folder;
            EXPECT_EQ(::symlink(theirs.c_str(), (dir + "/a.psd.recovered").c_str()), 0);
            EXPECT_EQ(::symlink((theirs + "/victim").c_str(), (folder + "/file1.bin").c_str()), 0);
            return UINT64_MAX;
        };
        const SaveResult result = saveSalvagedFiles(records, dir, kName, settings, noStop);
        EXPECT_EQ(paths::parent(staging), dir) << "the hidden folder lies next to the destination";
        EXPECT_EQ(listFolder(theirs), std::vector<std::string>{"victim"});
        EXPECT_EQ(readFile(theirs + "/victim"), std::vector<uint8_t>{'v'});
        // The planted file name makes the save fail; nothing of it remains
        // but the planted link at the final name.
        EXPECT_EQ(result.status, SaveResult::Status::Failed);
        EXPECT_EQ(listFolder(dir), std::vector<std::string>{"a.psd.recovered"});
        struct stat st {};
        ASSERT_EQ(::lstat((dir + "/a.psd.recovered").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        for (const FileRecord& r : records) EXPECT_TRUE(files::exists(r.filePath)) << "the salvage is still there";

        // Only the link at the final name: the save goes to -2.
        settings.freeSpace = [](const std::string&) { return UINT64_MAX; };
        const SaveResult saved = saveSalvagedFiles(records, dir, kName, settings, noStop);
        ASSERT_EQ(saved.status, SaveResult::Status::Saved) << saved.error;
        EXPECT_EQ(saved.folder, dir + "/a.psd.recovered-2");
        EXPECT_EQ(readFile(saved.folder + "/file0.bin"), patterned(3000));
        EXPECT_EQ(listFolder(theirs), std::vector<std::string>{"victim"});
    }
}

TEST(OutputNames, GivenOutInOrderAndNeverReused) {
    TempFolder tmp;
    const std::string dir = tmp.sub("out", true);
    ASSERT_TRUE(files::createDirectory(dir + "/a.psd.recovered", false));
    writeFile(dir + "/a.psd.recovered/keep.txt", {'k'});
    writeFile(dir + "/a.psd.recovered-2", {'f'});  // a file, not a folder: taken all the same

    const std::vector<OutputName> names = assignOutputNames(dir, {"a.psd", "b.psd", "a.psd", std::string(250, 'x')});
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0].text(), "a.psd.recovered-3");
    EXPECT_EQ(names[1].text(), "b.psd.recovered");
    EXPECT_EQ(names[2].text(), "a.psd.recovered-4");
    EXPECT_LE(names[3].text().size() + 6, 255u) << "room for a suffix up to -10000";

    // Published out of order, each folder still gets its own name; one taken
    // meanwhile moves on to the next free suffix.
    const std::string second = createPrivateFolder(dir, PrivateKind::Save);
    const std::string first = createPrivateFolder(dir, PrivateKind::Save);
    EXPECT_EQ(publishFolder(second, dir, names[2]), dir + "/a.psd.recovered-4");
    ASSERT_TRUE(files::createDirectory(dir + "/a.psd.recovered-3", false));
    EXPECT_EQ(publishFolder(first, dir, names[0]), dir + "/a.psd.recovered-5");
    EXPECT_EQ(listFolder(dir + "/a.psd.recovered"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(readFile(dir + "/a.psd.recovered-2"), std::vector<uint8_t>{'f'});
}

TEST(SaveSalvagedFiles, StopOrFailureLeavesNothingAndPutsTheFilesBack) {
    TempFolder tmp;
    const std::string dir = tmp.sub("out", true);
    std::vector<FileRecord> records = makeWorkFiles(tmp.sub("work"), {3000, 10});

    const std::atomic<bool> stop{true};
    const SaveResult stopped = saveSalvagedFiles(records, dir, kName, freeBytes(UINT64_MAX), stop);
    EXPECT_EQ(stopped.status, SaveResult::Status::Stopped);
    EXPECT_TRUE(stopped.files.empty());
    EXPECT_TRUE(listFolder(dir).empty());

    // The third file cannot be saved: its name is too long.
    records.push_back({"3", "bad", "0", tmp.sub("work") + "/" + std::string(300, 'n'), "layer", ""});
    const SaveResult failed = saveSalvagedFiles(records, dir, kName, freeBytes(UINT64_MAX), noStop);
    EXPECT_EQ(failed.status, SaveResult::Status::Failed);
    EXPECT_FALSE(failed.error.empty());
    EXPECT_TRUE(listFolder(dir).empty());
    EXPECT_EQ(readFile(records[0].filePath), patterned(3000)) << "moved files are put back";
    EXPECT_EQ(readFile(records[1].filePath), patterned(10));
}

// A document's work folder inside DIR's private folder that holds the
// salvage alone becomes the output folder itself; anything else in it, or a
// work folder elsewhere, and the files are moved one by one as before. The
// result is the same either way: the files, their records and the modes.
TEST(SaveSalvagedFiles, AWorkFolderHoldingTheSalvageAloneIsPublishedWhole) {
    enum class Extra { None, File, Folder, Link };
    const struct {
        const char* name;
        bool insideDir;
        Extra extra;
        bool whole;
    } cases[] = {
        {"alone, in DIR's private folder", true, Extra::None, true},
        {"with another file", true, Extra::File, false},
        {"with a folder", true, Extra::Folder, false},
        {"with a link", true, Extra::Link, false},
        {"elsewhere", false, Extra::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        const std::string dir = tmp.sub("out", true);
        const std::string privateFolder = c.insideDir ? dir + "/.private" : tmp.sub("private", true);
        const std::string work = privateFolder + "/1";
        const std::vector<size_t> sizes{3000, 10, 0};
        const std::vector<FileRecord> records = makeWorkFiles(work, sizes);
        if (c.extra == Extra::File) writeFile(work + "/left.bin", {'l'});
        if (c.extra == Extra::Folder) {
            ASSERT_TRUE(files::createDirectory(work + "/sub", false));
        }
        if (c.extra == Extra::Link) {
            ASSERT_EQ(::symlink("file0.bin", (work + "/link.bin").c_str()), 0);
        }

        SaveSettings settings = freeBytes(UINT64_MAX);
        settings.umask = 027;
        settings.workFolder = work;
        const SaveResult saved = saveSalvagedFiles(records, dir, kName, settings, noStop);
        ASSERT_EQ(saved.status, SaveResult::Status::Saved) << saved.error;
        EXPECT_EQ(saved.folder, dir + "/a.psd.recovered");
        EXPECT_EQ(files::exists(work), !c.whole);
        const std::vector<std::string> leftInPrivate =
            c.whole ? std::vector<std::string>{} : std::vector<std::string>{"1"};
        EXPECT_EQ(listFolder(privateFolder), leftInPrivate);
        const std::vector<std::string> inDir = c.insideDir ? std::vector<std::string>{".private", "a.psd.recovered"}
                                                           : std::vector<std::string>{"a.psd.recovered"};
        EXPECT_EQ(listFolder(dir), inDir);
        EXPECT_EQ(listFolder(saved.folder), (std::vector<std::string>{"file0.bin", "file1.bin", "file2.bin"}));
        struct stat st {};
        ASSERT_EQ(::stat(saved.folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        ASSERT_EQ(saved.files.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(saved.files[i].filePath, saved.folder + "/file" + std::to_string(i) + ".bin");
            EXPECT_EQ(saved.files[i].fileNumber, records[i].fileNumber);
            EXPECT_EQ(readFile(saved.files[i].filePath), patterned(sizes[i]));
            ASSERT_EQ(::stat(saved.files[i].filePath.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
    }

    // Stopped before it is published, the folder stays where it was.
    TempFolder tmp;
    const std::string dir = tmp.sub("out", true);
    const std::vector<FileRecord> records = makeWorkFiles(dir + "/.private/1", {3000});
    SaveSettings settings = freeBytes(UINT64_MAX);
    settings.workFolder = dir + "/.private/1";
    const std::atomic<bool> stop{true};
    EXPECT_EQ(saveSalvagedFiles(records, dir, kName, settings, stop).status, SaveResult::Status::Stopped);
    EXPECT_EQ(listFolder(dir), std::vector<std::string>{".private"});
    EXPECT_EQ(readFile(records[0].filePath), patterned(3000));
}

TEST(PrivateFolders, OnlyFoldersOfGoneProcessesAreRemoved) {
    TempFolder tmp;
    const std::string dir = tmp.sub("out", true);
    const std::string mine = createPrivateFolder(dir, PrivateKind::Work);
    ASSERT_FALSE(mine.empty());
    struct stat st {};
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A folder of the same pattern whose process is gone: that of a child
    // that has ended. And one of a living process (the parent of this one).
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto named = [&](pid_t pid) {
        std::string name = paths::lastComponent(mine);
        const size_t pidStart = name.find('.', 20) + 1;
        return dir + "/" + name.substr(0, pidStart) + std::to_string(pid) + name.substr(name.find('.', pidStart));
    };
    const std::string gone = named(child), living = named(::getppid());
    ASSERT_TRUE(files::createDirectory(gone, false));
    writeFile(gone + "/partial.psd", {'p'});
    ASSERT_TRUE(files::createDirectory(living, false));
    writeFile(dir + "/.belvix-repair-work.other", {'x'});  // not of the pattern
    ASSERT_EQ(::symlink(tmp.path().c_str(), named(child + 100000).c_str()), 0);  // a link: left alone

    removeStalePrivateFolders(dir);
    EXPECT_FALSE(files::exists(gone));
    EXPECT_TRUE(files::exists(living));
    EXPECT_TRUE(files::exists(mine));
    EXPECT_TRUE(files::exists(dir + "/.belvix-repair-work.other"));
    EXPECT_TRUE(files::exists(named(child + 100000)));
}

}  // namespace
}  // namespace belvix::cli
