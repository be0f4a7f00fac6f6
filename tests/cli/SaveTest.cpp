// Saving a document's salvaged files into DIR/<name>.recovered: the
// free-space rule, the move on one volume and the 1024-byte chunk copy across
// volumes, the never-reused folder name and the clean-up of a stopped or
// failed save.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "cli/OutputFolder.h"
#include "cli/SalvageCopy.h"
#include "platform/Files.h"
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
struct WorkFiles {
    std::vector<FileRecord> records;
    uint64_t total = 0;
};

WorkFiles makeWorkFiles(const std::string& folder, const std::vector<size_t>& sizes) {
    WorkFiles work;
    files::createDirectory(folder, true);
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        writeFile(folder + "/" + name, patterned(sizes[i]));
        work.records.push_back({std::to_string(i + 1), "file" + std::to_string(i), std::to_string(sizes[i] >> 10),
                                folder + "/" + name});
        work.total += sizes[i];
    }
    return work;
}

FreeSpaceQuery freeBytes(uint64_t bytes) {
    return [bytes](const std::string&) { return bytes; };
}

TEST(SaveSalvagedFiles, NeedsStrictlyMoreFreeSpaceThanTheTotal) {
    TempFolder tmp;
    const WorkFiles work = makeWorkFiles(tmp.sub("work"), {1000, 2500});
    const std::atomic<bool> noStop{false};
    const std::string dir = tmp.sub("out");

    SaveResult refused = saveSalvagedFiles(work.records, work.total, dir, "a.psd", freeBytes(work.total), noStop);
    EXPECT_EQ(refused.status, SaveResult::Status::Failed);
    EXPECT_NE(refused.error.find("! Not enough free disk space"), std::string::npos);
    EXPECT_TRUE(listFolder(dir).empty()) << "nothing is created when the space is short";

    SaveResult saved = saveSalvagedFiles(work.records, work.total, dir, "a.psd", freeBytes(work.total + 1), noStop);
    EXPECT_EQ(saved.status, SaveResult::Status::Saved);
    EXPECT_EQ(saved.folder, dir + "/a.psd.recovered");
}

// A scratch folder on another volume than the temporary directory, for the
// copy across volumes; empty where the machine has none.
std::string otherVolumeFolder(const std::string& than) {
    struct stat a {}, b {};
    if (::stat(than.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return "";
    char pattern[] = "/dev/shm/belvix-save-XXXXXX";
    return ::mkdtemp(pattern) ? pattern : "";
}

void expectSavedAsTheyWere(const WorkFiles& work, const std::vector<std::vector<uint8_t>>& contents,
                           const SaveResult& saved) {
    ASSERT_EQ(saved.status, SaveResult::Status::Saved);
    ASSERT_EQ(saved.files.size(), work.records.size());
    for (size_t i = 0; i < work.records.size(); ++i) {
        const FileRecord& from = work.records[i];
        const FileRecord& to = saved.files[i];
        EXPECT_EQ(to.filePath, saved.folder + "/" + paths::lastComponent(from.filePath));
        EXPECT_EQ(to.fileNumber, from.fileNumber);
        EXPECT_EQ(to.fileName, from.fileName);
        EXPECT_EQ(to.fileSize, from.fileSize);
        EXPECT_TRUE(files::exists(to.filePath)) << to.filePath;
        EXPECT_EQ(readFile(to.filePath), contents[i]) << to.filePath;
    }
}

TEST(SaveSalvagedFiles, SavedFilesAreByteIdenticalMovedOrCopied) {
    TempFolder tmp;
    const std::string elsewhere = otherVolumeFolder(tmp.path());
    // Moved: the work folder is on the destination's volume. Copied: it is
    // on another volume, and the copy crosses chunk boundaries.
    for (const std::string& workFolder : {tmp.sub("work"), elsewhere.empty() ? "" : elsewhere + "/work"}) {
        if (workFolder.empty()) {
            std::cout << "no second volume (/dev/shm): the copy across volumes is not tried\n";
            continue;
        }
        const std::vector<size_t> sizes = {0, 1, 1023, 1024, 1025, 4 * 1024 + 904, 100000};
        WorkFiles work = makeWorkFiles(workFolder, sizes);
        // A recorded file that is missing (its creation failed) gives an empty copy.
        work.records.push_back({"8", "gone", "0", workFolder + "/gone.psd"});
        std::vector<std::vector<uint8_t>> contents;
        for (const FileRecord& r : work.records) contents.push_back(readFile(r.filePath));
        const std::atomic<bool> noStop{false};

        SaveResult saved = saveSalvagedFiles(work.records, work.total, tmp.sub("out"), "a.psd", freeBytes(UINT64_MAX), noStop);
        expectSavedAsTheyWere(work, contents, saved);
        const bool moved = workFolder == tmp.sub("work");
        EXPECT_EQ(files::exists(work.records[6].filePath), !moved) << "moved on one volume, copied across volumes";
    }
    if (!elsewhere.empty()) files::remove(elsewhere);
}

TEST(SaveSalvagedFiles, AFailedSavePutsTheMovedFilesBack) {
    TempFolder tmp;
    WorkFiles work = makeWorkFiles(tmp.sub("work"), {3000, 10});
    std::vector<std::vector<uint8_t>> contents;
    for (const FileRecord& r : work.records) contents.push_back(readFile(r.filePath));
    // The third file's copy cannot be created: its name is too long.
    work.records.push_back({"3", "bad", "0", tmp.sub("work") + "/" + std::string(300, 'n')});
    const std::atomic<bool> noStop{false};

    SaveResult failed = saveSalvagedFiles(work.records, work.total, tmp.sub("out"), "a.psd", freeBytes(UINT64_MAX), noStop);
    EXPECT_EQ(failed.status, SaveResult::Status::Failed);
    EXPECT_TRUE(listFolder(tmp.sub("out")).empty());
    for (size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(readFile(work.records[i].filePath), contents[i]);
}

TEST(SaveSalvagedFiles, NeverReusesAnExistingName) {
    TempFolder tmp;
    const std::string dir = tmp.sub("out", true);
    files::createDirectory(dir + "/a.psd.recovered", false);
    writeFile(dir + "/a.psd.recovered/keep.txt", {'k'});
    writeFile(dir + "/a.psd.recovered-2", {'f'});  // a file, not a folder: taken all the same

    EXPECT_EQ(createOutputFolder(dir, "a.psd"), dir + "/a.psd.recovered-3");
    EXPECT_EQ(createOutputFolder(dir, "a.psd"), dir + "/a.psd.recovered-4");
    EXPECT_EQ(listFolder(dir + "/a.psd.recovered"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(readFile(dir + "/a.psd.recovered-2"), std::vector<uint8_t>{'f'});
}

TEST(SaveSalvagedFiles, FoldersClaimedAtOnceAreAllDistinct) {
    TempFolder tmp;
    const std::string dir = tmp.sub("out", true);
    constexpr int kThreads = 8;
    std::vector<std::string> claimed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { claimed[t] = createOutputFolder(dir, "x.psd"); });
    for (auto& thread : threads) thread.join();
    std::sort(claimed.begin(), claimed.end());
    EXPECT_EQ(std::unique(claimed.begin(), claimed.end()), claimed.end());
    EXPECT_EQ(listFolder(dir).size(), size_t{kThreads});
}

TEST(SaveSalvagedFiles, StopOrFailureLeavesNoPartialFolder) {
    TempFolder tmp;
    const WorkFiles work = makeWorkFiles(tmp.sub("work"), {3000, 10});
    const std::string dir = tmp.sub("out", true);

    const std::atomic<bool> stop{true};
    SaveResult stopped = saveSalvagedFiles(work.records, work.total, dir, "a.psd", freeBytes(UINT64_MAX), stop);
    EXPECT_EQ(stopped.status, SaveResult::Status::Stopped);
    EXPECT_TRUE(stopped.files.empty());
    EXPECT_TRUE(listFolder(dir).empty());

    // A salvaged file whose copy cannot be created: its name is too long.
    std::vector<FileRecord> records = work.records;
    records.push_back({"3", "bad", "0", tmp.sub("work") + "/" + std::string(300, 'n')});
    const std::atomic<bool> noStop{false};
    SaveResult failed = saveSalvagedFiles(records, work.total, dir, "a.psd", freeBytes(UINT64_MAX), noStop);
    EXPECT_EQ(failed.status, SaveResult::Status::Failed);
    EXPECT_TRUE(listFolder(dir).empty());
}

TEST(SaveSalvagedFiles, CreatesTheDestinationWithItsParents) {
    TempFolder tmp;
    const WorkFiles work = makeWorkFiles(tmp.sub("work"), {10});
    const std::atomic<bool> noStop{false};

    SaveResult saved = saveSalvagedFiles(work.records, work.total, tmp.sub("new/deeper"), "a.psd", freeBytes(UINT64_MAX), noStop);
    EXPECT_EQ(saved.status, SaveResult::Status::Saved);
    EXPECT_TRUE(files::isDirectory(tmp.sub("new/deeper/a.psd.recovered")));

    writeFile(tmp.sub("plain-file"), {'x'});
    SaveResult failed = saveSalvagedFiles(work.records, work.total, tmp.sub("plain-file/sub"), "a.psd", freeBytes(UINT64_MAX), noStop);
    EXPECT_EQ(failed.status, SaveResult::Status::Failed);
}

}  // namespace
}  // namespace belvix::cli
