// The write queue decides each queued write as a write-by-write guard
// would have, and a file left short by the disk ends at a write boundary.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "engine/PendingAppends.h"
#include "support/FileContents.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

class PendingAppendsTest : public testing::Test {
protected:
    void SetUp() override { std::ofstream(path).put('H'); }  // one byte already there
    Bytes contents() const { return belvix::testing::readFile(path); }
    // Queues writes of the given sizes (byte values 1, 2, 3, ...).
    void queue(belvix::PendingAppends& pending, belvix::AppendHandle& out, const std::vector<size_t>& sizes) {
        uint8_t value = 1;
        for (size_t size : sizes) {
            Bytes b(size, value++);
            pending.add(out, b.data(), b.size());
        }
    }
    belvix::testing::TempFolder folder;
    std::string dir = folder.path();
    std::string path = dir + "/out";
};

TEST_F(PendingAppendsTest, EachWriteNeedsMoreFreeSpaceThanItAndTheWritesBeforeIt) {
    struct Case {
        uint64_t free;
        size_t writtenWrites;  // how many of 1024, 1024, 1024, 100 go ahead
    } cases[] = {
        {0, 0},    {1024, 0}, {1025, 1}, {2048, 1}, {2049, 2},
        {3072, 2}, {3073, 3}, {3172, 3}, {3173, 4}, {UINT64_MAX, 4},
    };
    const std::vector<size_t> sizes = {1024, 1024, 1024, 100};
    for (const Case& c : cases) {
        std::ofstream(path).put('H');
        belvix::AppendHandle out(path);
        belvix::PendingAppends pending;
        queue(pending, out, sizes);
        const auto outcome = pending.flush(c.free);
        EXPECT_TRUE(pending.empty());
        EXPECT_EQ(outcome.allWritten, c.writtenWrites == sizes.size()) << c.free;
        EXPECT_EQ(outcome.refused, c.writtenWrites < sizes.size()) << c.free;

        Bytes expected = {'H'};
        for (size_t i = 0; i < c.writtenWrites; ++i) expected.insert(expected.end(), sizes[i], uint8_t(i + 1));
        EXPECT_EQ(contents(), expected) << c.free;
    }
}

TEST_F(PendingAppendsTest, SpaceIsTakenInTheVolumesUnits) {
    // The file already holds one byte, so its first unit of 4096 is taken:
    // writes that stay inside it take no space. Five writes of 1024.
    struct Case {
        uint64_t free, unit;
        size_t writtenWrites;
    } cases[] = {
        {4096, 1, 3},     // counted in bytes: 4096 - 3072 is not more than 1024
        {4096, 4096, 4},  // the fourth still fits the first unit; the file then needs a second
        {4097, 4096, 4},
        {1024, 4096, 0},
        {8193, 4096, 5},
    };
    for (const Case& c : cases) {
        std::ofstream(path).put('H');
        belvix::AppendHandle out(path);
        belvix::PendingAppends pending;
        queue(pending, out, {1024, 1024, 1024, 1024, 1024});
        pending.flush(c.free, c.unit);
        EXPECT_EQ(contents().size(), 1 + 1024 * c.writtenWrites) << c.free << " in units of " << c.unit;
    }
}

TEST_F(PendingAppendsTest, WritesOutliveTheCallersHandleAndFollowARename) {
    belvix::PendingAppends pending;
    {
        belvix::AppendHandle out(path);
        queue(pending, out, {10, 20});
    }  // the caller's handle is gone
    fs::rename(path, path + "-moved");
    EXPECT_TRUE(pending.flush(UINT64_MAX).allWritten);
    path += "-moved";
    EXPECT_EQ(contents().size(), 31u);
}

TEST_F(PendingAppendsTest, WritesToAFileThatCouldNotBeOpenedGoNowhere) {
    // As when a salvaged file's name is too long to create: the run goes on.
    belvix::AppendHandle closed(dir + "/" + std::string(300, 'n'));
    ASSERT_FALSE(closed.isOpen());
    belvix::PendingAppends pending;
    queue(pending, closed, {100, 100});
    EXPECT_TRUE(pending.flush(UINT64_MAX).allWritten);
    queue(pending, closed, {100, 100});
    EXPECT_TRUE(pending.flush(150).refused) << "the guard still decides";
}

TEST_F(PendingAppendsTest, TellsAnotherFileFromTheSameFile) {
    std::ofstream(dir + "/other").put('O');
    belvix::AppendHandle out(path), again(path), other(dir + "/other");
    belvix::PendingAppends pending;
    EXPECT_FALSE(pending.isOtherFile(other));  // an empty queue takes any file
    queue(pending, out, {4});
    EXPECT_FALSE(pending.isOtherFile(again));
    EXPECT_TRUE(pending.isOtherFile(other));
    pending.clear();
}

TEST_F(PendingAppendsTest, AFileThatTakesFewerBytesIsCutBackToAWriteBoundary) {
    // A file size limit makes the file refuse bytes part way through a
    // write, as a disk filled by someone else would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 1 + 1000 + 500;  // the first write and half of the second
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    belvix::AppendHandle out(path);
    belvix::PendingAppends pending;
    queue(pending, out, {1000, 1000, 1000});
    const auto outcome = pending.flush(UINT64_MAX);

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(outcome.allWritten);
    EXPECT_FALSE(outcome.refused);
    Bytes expected = {'H'};
    expected.insert(expected.end(), 1000, 1);
    EXPECT_EQ(contents(), expected);
}

}  // namespace
