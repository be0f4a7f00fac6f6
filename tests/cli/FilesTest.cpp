// The file operations answer why they failed: the system's error, so that
// the messages built on them can name the cause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>

#include "platform/ChunkedCopy.h"
#include "platform/Files.h"
#include "support/FileContents.h"
#include "support/TempFolder.h"

namespace belvix {
namespace {

using belvix::testing::TempFolder;
using belvix::testing::writeFile;

TEST(FileResult, FailuresCarryTheSystemsCause) {
    TempFolder temp;
    const std::string file = temp.sub("file");
    writeFile(file, {1, 2, 3});
    const std::string folder = temp.sub("folder", true);
    // The operations are stored as functions, so that each runs inside the loop under its own
    // trace and not while the table is built.
    struct Case {
        const char* what;
        std::function<FileResult()> operation;
        std::errc expected;
    };
    // The flag of createDirectory says whether missing parents are made. Without it "no/such"
    // fails for want of "no"; with it a path below a file still fails, since a file cannot become
    // a parent. /dev/full stands in for a full disk: it opens, but writing to it fails. The
    // handles made without a path are the closed ones.
    const Case cases[] = {
        {"folder in a missing folder", [&] { return files::createDirectory(temp.sub("no/such"), false); },
         std::errc::no_such_file_or_directory},
        {"folder where a file is", [&] { return files::createDirectory(file, true); }, std::errc::file_exists},
        {"folder below a file", [&] { return files::createDirectory(file + "/below/deeper", true); },
         std::errc::not_a_directory},
        {"file in a missing folder", [&] { return files::createFile(temp.sub("no/such/file")); },
         std::errc::no_such_file_or_directory},
        {"file on a full disk", [] { return files::createFile("/dev/full", {1, 2, 3}); },
         std::errc::no_space_on_device},
        {"rename onto a taken name", [&] { return files::renameNoReplace(folder, file); }, std::errc::file_exists},
        {"rename of a missing file", [&] { return files::renameNoReplace(temp.sub("gone"), temp.sub("new")); },
         std::errc::no_such_file_or_directory},
        {"move of a missing file", [&] { return files::move(temp.sub("gone"), temp.sub("new")); },
         std::errc::no_such_file_or_directory},
        {"append on a full disk", [] { AppendHandle full("/dev/full"); return full.append({1, 2, 3}); },
         std::errc::no_space_on_device},
        {"append on a closed handle", [] { AppendHandle none; return none.append({1}); },
         std::errc::bad_file_descriptor},
        {"truncate of a closed handle", [] { AppendHandle none; return none.truncate(0); },
         std::errc::bad_file_descriptor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FileResult result = c.operation();
        EXPECT_FALSE(result);
        // Two error codes are equal only if their category matches as well as their number.
        // make_error_code(std::errc) uses the generic category, so the file operations must report
        // in that one too.
        EXPECT_EQ(result.error, std::make_error_code(c.expected)) << result.cause();
        EXPECT_EQ(result.cause(), std::make_error_code(c.expected).message());
    }
    // The one text users see for a full disk.
    EXPECT_EQ(files::createFile("/dev/full", {1}).cause(), "No space left on device");
}

TEST(FileResult, SuccessHasNoCause) {
    TempFolder temp;
    const std::string file = temp.sub("made");
    // The entries of a braced list are evaluated from first to last, and the steps build on each
    // other: the file is made, extended, renamed, then moved. Reordering them breaks the later
    // ones. The last entry removes a folder that still has subfolders.
    const FileResult results[] = {
        files::createDirectory(temp.sub("a/b/c"), true),
        files::createDirectory(temp.sub("a/b/c"), true),  // already there
        files::createFile(file, {1, 2}),
        AppendHandle(file).append({3}),
        files::renameNoReplace(file, temp.sub("renamed")),
        files::move(temp.sub("renamed"), temp.sub("moved")),
        files::remove(temp.sub("a")),
    };
    for (const FileResult& result : results) {
        EXPECT_TRUE(result) << result.cause();
        EXPECT_EQ(result.cause(), "");
    }
    // Two bytes from createFile and one appended, carried along through the rename and the move.
    EXPECT_EQ(files::size(temp.sub("moved")), 3);
}

TEST(ChunkedCopy, HandsOverEveryChunkAndHeedsStopAndRefusal) {
    TempFolder temp;
    const std::string file = temp.sub("source");
    // Two full chunks and a tail of 5 bytes, so that a whole copy takes three steps and the last
    // one is short.
    std::vector<uint8_t> bytes(2 * kCopyChunk + 5);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    writeFile(file, bytes);
    const ReadHandle input(file);
    struct Case {
        const char* what;
        int64_t size;     // the size the copy is told
        int stopAfter;    // chunks taken before the stop (-1: never)
        int refuseAt;     // chunk `take` refuses (-1: none)
        ChunkedCopy outcome;
        int64_t copied;
    };
    const int64_t whole = static_cast<int64_t>(bytes.size());
    // A file that ends before the told size is not an error: the copy is Done with the bytes there
    // were, and the caller has to compare the counts. A stop is heeded even before the first
    // chunk, which gives 0 bytes.
    const Case cases[] = {
        {"whole file", whole, -1, -1, ChunkedCopy::Done, whole},
        {"empty", 0, -1, -1, ChunkedCopy::Done, 0},
        {"one chunk exactly", kCopyChunk, -1, -1, ChunkedCopy::Done, kCopyChunk},
        {"file shorter than told", whole + 3000, -1, -1, ChunkedCopy::Done, whole},
        {"stopped after one chunk", whole, 1, -1, ChunkedCopy::Stopped, kCopyChunk},
        {"stopped at once", whole, 0, -1, ChunkedCopy::Stopped, 0},
        {"second chunk refused", whole, -1, 1, ChunkedCopy::Refused, kCopyChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out;
        int taken = 0;
        // Both callbacks share `taken`: the second counts the chunks it accepts and the first asks
        // for a stop once there are enough. With stopAfter 1 the first chunk is delivered and the
        // copy ends before the second.
        const ChunkedCopy outcome = copyInChunks(
            input, c.size, [&] { return c.stopAfter >= 0 && taken >= c.stopAfter; },
            [&](const uint8_t* chunk, int64_t got, int64_t expected) {
                EXPECT_LE(expected, kCopyChunk);
                // Refuses before counting or keeping anything, so the chunk is not part of the
                // result. refuseAt counts from 0: with 1 the first chunk stays and the second is
                // turned down.
                if (taken == c.refuseAt) return false;
                ++taken;
                out.insert(out.end(), chunk, chunk + got);
                return true;
            });
        EXPECT_EQ(outcome, c.outcome);
        ASSERT_EQ(static_cast<int64_t>(out.size()), c.copied);
        // This form of std::equal does not check the length of its second range. The ASSERT above
        // has fixed the size of `out`, which is never more than the source holds.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
    }
}

}  // namespace
}  // namespace belvix

namespace belvix {
namespace {

// A range copied into a file at an offset: by the kernel on one volume, by
// reads and writes across volumes (a RAM-backed /dev/shm beside the
// temporary folder); the same bytes either way, and no more than the input
// holds.
TEST(PositionedWriter, CopyAtPlacesTheRangeWithinAndAcrossVolumes) {
    std::vector<uint8_t> input(3 << 20);
    // i * 7 alone repeats every 256 bytes, so a range taken from the wrong place could look right.
    // The second term shifts the pattern slowly: byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + i / 4093);
    TempFolder here;
    std::vector<std::string> folders{here.path()};
    std::error_code ec;
    const std::string shm = "/dev/shm/belvix-copy-at-" + std::to_string(::getpid());
    // Where the folder cannot be made, the error goes into `ec` and only the copy within one
    // volume is tested.
    if (std::filesystem::create_directory(shm, ec)) folders.push_back(shm);
    for (const std::string& folder : folders) {
        // Only the input changes place; the output stays in the temporary folder. That makes the
        // second round the one across volumes.
        const std::string from = folder + "/input", to = here.path() + "/output";
        writeFile(from, input);
        writeFile(to, std::vector<uint8_t>(10, 0xEE));
        const ReadHandle source(from);
        PositionedWriter output(to);
        // The output holds 10 bytes and the copy starts at 100, so the writer must keep those 10
        // and leave a gap, which reads as zeros.
        EXPECT_EQ(output.copyAt(100, source, 12345, 2 << 20), 2 << 20) << folder;
        // Starts 5 bytes before the end of the input and asks for 10: the return value is the 5
        // bytes really copied.
        EXPECT_EQ(output.copyAt(100 + (2 << 20), source, static_cast<int64_t>(input.size()) - 5, 10), 5) << folder;
        // The 10 old bytes, 90 zeros for the gap, the 2 MiB range and the last 5 bytes of the
        // input: 2097257 bytes in all.
        std::vector<uint8_t> expected(10, 0xEE);
        expected.resize(100, 0);
        expected.insert(expected.end(), input.begin() + 12345, input.begin() + 12345 + (2 << 20));
        expected.insert(expected.end(), input.end() - 5, input.end());
        // Compared as a plain condition, so that a failure does not print megabytes of bytes.
        EXPECT_TRUE(testing::readFile(to) == expected) << folder;
    }
    std::filesystem::remove_all(shm, ec);
}

// A document swapped for a FIFO after it was checked must not hold the run
// in open() until some writer comes; nor may a device or a folder be read.
TEST(ReadHandle, OpensOnlyRegularFilesAndNeverWaits) {
    TempFolder here;
    const std::string fifo = here.path() + "/swapped.psd", plain = here.path() + "/plain.psd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeFile(plain, std::vector<uint8_t>{'8', 'B', 'P', 'S'});
    for (const std::string& name : {fifo, here.path(), std::string("/dev/zero")}) {
        // Opened on another thread, so that an open that waits can be noticed here instead of
        // hanging the whole test.
        auto opened = std::async(std::launch::async, [name] { return ReadHandle(name).isOpen(); });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Free the waiting open so that the test can end.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // Opening the FIFO for writing wakes the waiting reader. That is needed because the
            // future's destructor waits for its thread. Without a reader the open fails at once,
            // hence the check.
            if (writer >= 0) ::close(writer);
            FAIL() << name << ": the open waits";
        }
        EXPECT_FALSE(opened.get()) << name;
    }
    const ReadHandle file(plain);
    ASSERT_TRUE(file.isOpen());
    // Asking for 8 bytes of a 4-byte file gives the 4 there are, not an error.
    EXPECT_EQ(file.readAt(0, 8).size(), 4u);
}

}  // namespace
}  // namespace belvix
