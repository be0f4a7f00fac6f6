// File services the engine and the front ends use: absolute reads, appends
// that reach the disk at once, and the file-manager operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace belvix {

// The outcome of a file operation: success, or the system's error, so that a
// message can name the cause ("No space left on device"). Tests as true on
// success.
struct [[nodiscard]] FileResult {
    std::error_code error;

    FileResult() = default;
    explicit FileResult(std::error_code e) : error(e) {}
    static FileResult fromErrno(int e) { return FileResult(std::error_code(e, std::generic_category())); }

    explicit operator bool() const { return !error; }
    // The system's text for the error ("" on success).
    std::string cause() const { return error ? error.message() : std::string(); }
};

// A read handle on one file. Reads are absolute (pread), so several readers
// never disturb each other's position. A missing or unreadable file, or a
// name that is not a regular file (a FIFO, a device, a folder), gives a
// handle whose reads return no bytes; opening it never waits.
//
// Small reads are served from a read-ahead buffer (kReadAhead bytes, taken
// when first needed), so that a scan's many reads of a kilobyte or so cost
// one system call per buffer instead of one each; the bytes are exactly
// those of the file at the time the buffer was filled. Reads of a file that
// is being written meanwhile must use a fresh handle. One handle serves one
// thread at a time.
class ReadHandle {
public:
    ReadHandle() = default;
    explicit ReadHandle(const std::string& path);
    ~ReadHandle();
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    ReadHandle(ReadHandle&& other) noexcept;
    ReadHandle& operator=(ReadHandle&& other) noexcept;

    bool isOpen() const { return fd_ >= 0; }
    // A second handle on the same open file, with a read-ahead buffer of its
    // own: another thread reads through it (the file may have been moved or
    // removed meanwhile).
    ReadHandle duplicate() const;
    // Reads up to `count` bytes at `offset` into `buffer`; returns how many
    // were read. Past the end: fewer or none. A negative offset or count
    // reads nothing and never seeks. (Readers of a fixed field preset it and
    // may ignore the count: a field cut off by the end keeps its preset.)
    int64_t readAt(int64_t offset, void* buffer, int64_t count) const;
    // Convenience: the bytes read, as a vector (at most `count`).
    std::vector<uint8_t> readAt(int64_t offset, int64_t count) const;
    // The bytes at `offset` without a copy: a pointer into the read-ahead
    // buffer, valid until the next read through this handle. `got` tells
    // how many of the `count` asked for it holds: what the buffer holds
    // from `offset` on, up to `count` (at most kMaxView), and at least
    // `minimum` of them unless the file ends first (none past its end).
    const uint8_t* view(int64_t offset, int64_t count, int64_t& got, int64_t minimum = 1) const;
    // How often the read-ahead buffer has been refilled: a view taken
    // before a refill is no longer valid.
    uint64_t refills() const { return refills_; }
    void close();

    static constexpr int64_t kReadAhead = 256 * 1024;
    static constexpr int64_t kMaxView = kReadAhead - 4096;

private:
    void refill(int64_t offset) const;  // the buffer from `offset`, aligned down
    // Copies what the buffer holds of [offset, offset + count); refills it
    // at `offset` (aligned down, so that reads a little behind the last one
    // hit too) when it holds nothing of it. Returns the bytes copied.
    int64_t readBuffered(int64_t offset, uint8_t* out, int64_t count) const;
    int64_t readDirect(int64_t offset, uint8_t* out, int64_t count) const;

    friend class PositionedWriter;
    int fd_ = -1;
    mutable std::vector<uint8_t> ahead_;  // the read-ahead buffer
    mutable int64_t aheadStart_ = 0;      // file offset of ahead_[0]
    mutable uint64_t refills_ = 0;
};

// An append handle on an existing file. Every append goes straight to the
// kernel (no user-space buffer), so the file can be read back at once. The
// handle holds the open file, not its name: a file moved while the handle is
// open keeps receiving the appends under its new name. A handle opened on a
// missing file does nothing.
class AppendHandle {
public:
    AppendHandle() = default;
    explicit AppendHandle(const std::string& path);
    ~AppendHandle();
    AppendHandle(const AppendHandle&) = delete;
    AppendHandle& operator=(const AppendHandle&) = delete;
    AppendHandle(AppendHandle&& other) noexcept;
    AppendHandle& operator=(AppendHandle&& other) noexcept;

    bool isOpen() const { return fd_ >= 0; }
    // Appends `count` bytes; fails when not all of them could be written
    // (closed handle, negative count, write error; a write that takes
    // nothing counts as a full disk).
    FileResult append(const void* data, int64_t count);
    FileResult append(const std::vector<uint8_t>& data) { return append(data.data(), static_cast<int64_t>(data.size())); }
    // Like append, but answers how many bytes reached the file.
    int64_t appendCounted(const void* data, int64_t count);
    // The file's current size, and cutting it back to `size` bytes.
    int64_t size() const;
    FileResult truncate(int64_t size);
    // A second handle on the same open file, valid after this one is closed.
    AppendHandle duplicate() const;
    // Identifies the file (device and inode): two handles on one file have
    // the same id, whatever names the file had when they were opened.
    struct FileId {
        uint64_t device = 0, inode = 0;
        bool operator==(const FileId&) const = default;
    };
    FileId fileId() const { return id_; }
    void close();

private:
    void identify();

    int fd_ = -1;
    FileId id_;
};

// Writes at given offsets of an existing file, never appending: threads
// that each hold one write their own ranges of the same file.
class PositionedWriter {
public:
    explicit PositionedWriter(const std::string& path);
    ~PositionedWriter();
    PositionedWriter(const PositionedWriter&) = delete;
    PositionedWriter& operator=(const PositionedWriter&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Writes `count` bytes at `offset`; answers how many reached the file.
    int64_t writeAt(int64_t offset, const void* data, int64_t count);
    // Writes the bytes [from, from + count) of `input` at `offset`, copied
    // by the kernel where it can (no pass through this process), else read
    // and written in blocks; answers how many reached the file (fewer when
    // the input ends or the file takes no more).
    int64_t copyAt(int64_t offset, const ReadHandle& input, int64_t from, int64_t count);

private:
    int fd_ = -1;
};

namespace files {

// Size in bytes of a regular file; 0 when it cannot be read.
int64_t size(const std::string& path);
// Free bytes (for an unprivileged user) of the volume holding `path`; 0 when
// it cannot be read.
uint64_t systemFreeSpace(const std::string& path);
// The unit in which the volume holding `path` hands out space to files (a
// file of n bytes takes n rounded up to it); 1 when it cannot be read.
uint64_t allocationUnit(const std::string& path);
// Creates (or replaces) a file holding `contents`.
FileResult createFile(const std::string& path, const std::vector<uint8_t>& contents = {});
// Creates a folder with `mode` (narrowed by the umask); with `intermediate`
// missing parents are created too. Fails when it is no folder afterwards,
// with the error of the first folder on the way that could not be made.
FileResult createDirectory(const std::string& path, bool intermediate, unsigned mode = 0777);
// Renames `from` to `to`; falls back to copy + remove across volumes.
FileResult move(const std::string& from, const std::string& to);
// Renames `from` to `to` when both lie on one volume; fails (and nothing
// done) otherwise (EXDEV), or when the rename fails.
FileResult renameOnSameVolume(const std::string& from, const std::string& to);
// Renames `from` to `to` only when nothing of that name exists (a file, a
// folder or a symbolic link): never replaces anything. Fails otherwise
// (EEXIST when the name is taken, EXDEV across volumes); errno is set too.
FileResult renameNoReplace(const std::string& from, const std::string& to);
// Removes a file, or a folder with everything in it. Symbolic links are
// removed, never followed.
FileResult remove(const std::string& path);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);

}  // namespace files

// The free-space query, replaceable so that tests can simulate a full disk.
using FreeSpaceQuery = std::function<uint64_t(const std::string& path)>;

namespace paths {

std::string lastComponent(const std::string& path);
std::string deletingExtension(const std::string& name);  // only the last extension
std::string parent(const std::string& path);             // parent of "/" is "/"
std::string appending(const std::string& folder, const std::string& component);

}  // namespace paths

}  // namespace belvix
