/*
 * Wraps POSIX descriptors for reading, appending and writing at an offset, and adds operations on
 * paths. Small reads go through one read-ahead window that even const methods replace, so threads
 * sharing a ReadHandle would disturb each other; large reads bypass it. Each handle owns its
 * descriptor, and a negative one marks a handle that is closed, moved from or failed to open.
 * Calls that return a count report a shortfall by a smaller number, while those that return a
 * FileResult carry the errno.
 */
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace belvix {

namespace fs = std::filesystem;

ReadHandle::ReadHandle(const std::string& path) {
    // A name checked as a regular file may have become a FIFO since: opened
    // without O_NONBLOCK it would wait for a writer for ever, deaf to a stop.
    // Only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    // The open descriptor is tested rather than the path, so the file tested is the one that will
    // be read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    // The flag was needed only for the open. A failure to clear it is ignored, since it does not
    // affect reads of a regular file.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
}

ReadHandle::~ReadHandle() { close(); }

// The copy starts with no read-ahead of its own. Both descriptors share one file position, which
// does not matter here because reading uses pread with explicit offsets.
ReadHandle ReadHandle::duplicate() const {
    ReadHandle copy;
    if (fd_ >= 0) copy.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    return copy;
}

ReadHandle::ReadHandle(ReadHandle&& other) noexcept
    : fd_(other.fd_), ahead_(std::move(other.ahead_)), aheadStart_(other.aheadStart_), refills_(other.refills_ + 1) {
    other.fd_ = -1;
    other.ahead_.clear();
}

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        ahead_ = std::move(other.ahead_);
        aheadStart_ = other.aheadStart_;
        // The count must pass both old ones, so that a value noted from either handle no longer
        // matches: 5 and 9 give 10.
        refills_ = std::max(refills_, other.refills_) + 1;
        other.fd_ = -1;
        other.ahead_.clear();
    }
    return *this;
}

// Ends the life of pointers handed out by view(), which the raised count records. aheadStart_ may
// stay as it is, because an empty window covers no offset.
void ReadHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ahead_.clear();
    ahead_.shrink_to_fit();
    ++refills_;
}

// Loops because pread may return less than asked. An error and the end of the file look alike to
// the caller: both give the bytes read so far.
int64_t ReadHandle::readDirect(int64_t offset, uint8_t* out, int64_t count) const {
    int64_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd_, out + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

void ReadHandle::refill(int64_t offset) const {
    constexpr int64_t kAlign = 4096;
    // Offset 5000 starts the window at 4096, so the 904 bytes before it are buffered too and a
    // short step back needs no new read.
    const int64_t start = offset - offset % kAlign;
    ahead_.resize(static_cast<size_t>(kReadAhead));
    // Shrinks the window to what was really read. In a file of 5000 bytes, a refill for offset
    // 6000 leaves 904 bytes that end before the offset, so callers must test the range again.
    ahead_.resize(static_cast<size_t>(readDirect(start, ahead_.data(), kReadAhead)));
    aheadStart_ = start;
    ++refills_;
}

// Lends a pointer into the window instead of copying; it holds until the next refill, move or
// close. With bytes 0 to 5000 buffered, offset 4900 and count 200, a minimum of 50 is met without
// a refill and got is 100, while a minimum of 150 refills from 4096.
const uint8_t* ReadHandle::view(int64_t offset, int64_t count, int64_t& got, int64_t minimum) const {
    got = 0;
    if (fd_ < 0 || offset < 0 || count <= 0) return nullptr;
    count = std::min(count, kMaxView);
    minimum = std::clamp<int64_t>(minimum, 1, count);
    if (offset < aheadStart_ || offset + minimum > aheadStart_ + static_cast<int64_t>(ahead_.size())) refill(offset);
    // Near the end of the file got may stay below the minimum even after a refill. An offset past
    // the end makes the difference negative, which the clamp turns into 0 and so into a null
    // pointer.
    got = std::clamp<int64_t>(aheadStart_ + static_cast<int64_t>(ahead_.size()) - offset, 0, count);
    return got > 0 ? ahead_.data() + (offset - aheadStart_) : nullptr;
}

// Refills at most once and copies only what one window holds, so readAt() has to call it again for
// a range that crosses the window's end.
int64_t ReadHandle::readBuffered(int64_t offset, uint8_t* out, int64_t count) const {
    const int64_t aheadEnd = aheadStart_ + static_cast<int64_t>(ahead_.size());
    if (offset < aheadStart_ || offset >= aheadEnd) {
        refill(offset);
        if (offset >= aheadStart_ + static_cast<int64_t>(ahead_.size())) return 0;  // past the end
    }
    const int64_t available = aheadStart_ + static_cast<int64_t>(ahead_.size()) - offset;
    const int64_t n = std::min(count, available);
    std::memcpy(out, ahead_.data() + (offset - aheadStart_), static_cast<size_t>(n));
    return n;
}

// A small read can return bytes buffered before another writer changed the file; a large one asks
// the file anew and leaves the window as it was.
int64_t ReadHandle::readAt(int64_t offset, void* buffer, int64_t count) const {
    if (fd_ < 0 || offset < 0 || count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // Large reads go straight to the file; they gain nothing from a copy.
    if (count >= kReadAhead / 4) return readDirect(offset, out, count);
    int64_t done = readBuffered(offset, out, count);
    // A read that runs over the buffer's end continues from a refill; a
    // refill that brings nothing new means the file ends there.
    while (done > 0 && done < count) {
        const int64_t more = readBuffered(offset + done, out + done, count - done);
        if (more <= 0) break;
        done += more;
    }
    return done;
}

std::vector<uint8_t> ReadHandle::readAt(int64_t offset, int64_t count) const {
    if (fd_ < 0 || offset < 0 || count <= 0) return {};
    if (count >= kReadAhead / 4) {
        // Never allocate more than the file holds from `offset` on: damaged
        // lengths ask for gigabytes.
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || offset >= st.st_size) return {};
        // With 1000000 bytes in the file, a request for 2 GiB at offset 999000 comes down to 1000.
        // Small requests skip this test, as their allocation is bounded already.
        count = std::min<int64_t>(count, static_cast<int64_t>(st.st_size) - offset);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    bytes.resize(static_cast<size_t>(readAt(offset, bytes.data(), count)));
    return bytes;
}

// The file must exist, since O_CREAT is not given. O_APPEND puts each write at the current end,
// even when a duplicate or another process has written meanwhile.
AppendHandle::AppendHandle(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    identify();
}

AppendHandle::~AppendHandle() { close(); }

AppendHandle::AppendHandle(AppendHandle&& other) noexcept : fd_(other.fd_), id_(other.id_) { other.fd_ = -1; }

AppendHandle& AppendHandle::operator=(AppendHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        id_ = other.id_;
        other.fd_ = -1;
    }
    return *this;
}

// Device and inode name the file itself, whatever path leads to it. The pair is kept after
// close().
void AppendHandle::identify() {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0)
        id_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void AppendHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// Writes all of `count` bytes to `fd`, or as many as it takes; `error` gets
// the cause of a shortfall (a write taking nothing: a full disk).
int64_t writeAll(int fd, const uint8_t* in, int64_t count, int& error) {
    int64_t done = 0;
    error = 0;
    while (done < count) {
        // A write may take only part of the data, so the loop goes on from where it stopped.
        ssize_t put = ::write(fd, in + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : ENOSPC;
            break;
        }
        done += put;
    }
    return done;
}

}  // namespace

// Tells how much went in but not why it stopped; append() gives the cause instead.
int64_t AppendHandle::appendCounted(const void* data, int64_t count) {
    if (fd_ < 0 || count < 0) return 0;
    int error = 0;
    return writeAll(fd_, static_cast<const uint8_t*>(data), count, error);
}

// A failed append leaves the bytes already written in the file. A size() taken before and
// truncate() can remove them.
FileResult AppendHandle::append(const void* data, int64_t count) {
    if (fd_ < 0) return FileResult::fromErrno(EBADF);
    if (count < 0) return FileResult::fromErrno(EINVAL);
    int error = 0;
    writeAll(fd_, static_cast<const uint8_t*>(data), count, error);
    if (error) errno = error;
    return error ? FileResult::fromErrno(error) : FileResult();
}

// O_APPEND must stay out: on Linux it makes pwrite ignore its offset and copy_file_range fail.
// Without O_TRUNC the existing contents are kept.
PositionedWriter::PositionedWriter(const std::string& path) { fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC); }

PositionedWriter::~PositionedWriter() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t PositionedWriter::writeAt(int64_t offset, const void* data, int64_t count) {
    if (fd_ < 0 || offset < 0 || count < 0) return 0;
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, static_cast<const uint8_t*>(data) + done, static_cast<size_t>(count - done),
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // an error, or a full disk
        done += n;
    }
    return done;
}

int64_t PositionedWriter::copyAt(int64_t offset, const ReadHandle& input, int64_t from, int64_t count) {
    if (fd_ < 0 || input.fd_ < 0 || offset < 0 || from < 0 || count <= 0) return 0;
    int64_t done = 0;
    // The kernel copies within one volume (and some across); where it will
    // not (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP), the rest is read and written.
    while (done < count) {
        // The kernel advances these two locals instead of the descriptors' own positions, so a
        // duplicate of the input is not disturbed. They are worked out again from `done` on each
        // round.
        off_t in = static_cast<off_t>(from + done), out = static_cast<off_t>(offset + done);
        const ssize_t n = ::copy_file_range(input.fd_, &in, fd_, &out, static_cast<size_t>(count - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0) return done;  // the input ends
        if (errno == EINTR) continue;
        // Other errors, such as a full disk, end the copy here with the count so far.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return done;
        break;
    }
    constexpr int64_t kBlock = 1 << 20;
    std::vector<uint8_t> block;
    // Continues after what the kernel copied: if it stopped after 3 of 5 MiB, two blocks remain.
    while (done < count) {
        const int64_t n = std::min(kBlock, count - done);
        block.resize(static_cast<size_t>(n));
        // Bypasses the read-ahead, so pointers lent by the input's view() stay valid.
        const int64_t got = input.readDirect(from + done, block.data(), n);
        if (got <= 0) return done;
        const int64_t put = writeAt(offset + done, block.data(), got);
        done += put;
        if (put < got) return done;
    }
    return done;
}

int64_t AppendHandle::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

// A larger size extends the file with zeros. Later appends go to the new end.
FileResult AppendHandle::truncate(int64_t size) {
    if (fd_ < 0) return FileResult::fromErrno(EBADF);
    if (size < 0) return FileResult::fromErrno(EINVAL);
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? FileResult() : FileResult::fromErrno(errno);
}

// The identity is copied rather than asked for again, so it is there even if duplicating the
// descriptor fails.
AppendHandle AppendHandle::duplicate() const {
    AppendHandle copy;
    if (fd_ >= 0) copy.fd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    copy.id_ = id_;
    return copy;
}

namespace files {

// Follows symlinks. A missing file, a folder and an empty file all give 0.
int64_t size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

uint64_t systemFreeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return 0;
    // f_bavail leaves out the blocks reserved for root, and is counted in units of f_frsize: 1000
    // blocks of 4096 give 4096000 bytes.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

uint64_t allocationUnit(const std::string& path) {
    struct statvfs vfs {};
    // Falls back to 1 so that callers can divide by the result or round to it.
    if (::statvfs(path.c_str(), &vfs) != 0 || vfs.f_frsize == 0) return 1;
    return static_cast<uint64_t>(vfs.f_frsize);
}

namespace {

FileResult fromLastError() { return FileResult::fromErrno(errno); }

}  // namespace

// Replaces the contents of an existing file. When writing fails, the partial file stays behind.
FileResult createFile(const std::string& path, const std::vector<uint8_t>& contents) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fromLastError();
    int error = 0;
    writeAll(fd, contents.data(), static_cast<int64_t>(contents.size()), error);
    ::close(fd);
    // The close may have changed errno, so the cause of the failed write is put back.
    if (error) errno = error;
    return error ? FileResult::fromErrno(error) : FileResult();
}

FileResult createDirectory(const std::string& path, bool intermediate, unsigned mode) {
    // The first folder on the way that could not be made tells why.
    int error = 0;
    auto make = [&](const std::string& folder) {
        if (::mkdir(folder.c_str(), mode) == 0 || error != 0) return;
        // Saved at once, because the stat in isDirectory() can overwrite errno.
        const int failure = errno;
        if (isDirectory(folder)) return;  // made meanwhile
        // A file in the way of a folder further down is no folder.
        error = failure == EEXIST && folder != path ? ENOTDIR : failure;
    };
    if (intermediate) {
        std::string partial;
        size_t pos = 0;
        while (pos != std::string::npos) {
            // Searching from pos + 1 skips a leading slash: "/a/b" tries "/a" and then "/a/b".
            pos = path.find('/', pos + 1);
            partial = path.substr(0, pos);
            if (!partial.empty() && !isDirectory(partial)) make(partial);
        }
    } else {
        make(path);
    }
    // What counts is that the folder is there at the end, so one that existed before is a success
    // too.
    if (isDirectory(path)) return FileResult();
    return FileResult::fromErrno(error ? error : EEXIST);
}

FileResult move(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return FileResult();
    std::error_code ec;
    // Reached after any failed rename, typically one across volumes. Symlinks are copied as links,
    // not as what they point to.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return FileResult(ec);
    fs::remove_all(from, ec);
    // The copy is complete by now, so the move counts as done even if part of the source could not
    // be removed.
    return FileResult();
}

// Does not fall back to copying, unlike move(): across volumes it fails with EXDEV. An existing
// file at `to` is replaced in one step.
FileResult renameOnSameVolume(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? FileResult() : fromLastError();
}

FileResult renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return FileResult();
    if (errno != EINVAL && errno != ENOSYS) return fromLastError();
    // A file system without the flag: a file is linked under its new name
    // (which fails when the name is taken) and then unlinked; for a folder
    // the test and the rename are two steps.
    struct stat st {};
    // lstat looks at a symlink itself, so a link to a folder takes the file route and is moved as
    // a link.
    if (::lstat(from.c_str(), &st) != 0) return fromLastError();
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) return fromLastError();
        ::unlink(from.c_str());
        return FileResult();
    }
    // Anything under the new name counts as taken, even a symlink whose target is gone.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return fromLastError();
    }
    return ::rename(from.c_str(), to.c_str()) == 0 ? FileResult() : fromLastError();
}

// Removing a path that does not exist is a success.
FileResult remove(const std::string& path) {
    std::error_code ec;
    fs::remove_all(fs::path(path), ec);  // remove_all does not follow symlinks
    return FileResult(ec);
}

// True for a dangling symlink as well, since the link itself is tested; isDirectory() follows
// links.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace files

namespace paths {

static std::string trimTrailingSlashes(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string lastComponent(const std::string& path) {
    std::string p = trimTrailingSlashes(path);
    if (p == "/") return "/";
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Drops only the last extension: "a.tar.gz" gives "a.tar". The dot must come after at least one
// character of the last component, so "/a/.b" and "a.d/file" stay whole while "/a/x.psd" gives
// "/a/x".
std::string deletingExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot < slash + 2)) return name;
    return name.substr(0, dot);
}

// "/a/b/" gives "/a", "/a" gives "/", and a bare name gives an empty string, which appending()
// takes as no folder.
std::string parent(const std::string& path) {
    std::string p = trimTrailingSlashes(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string appending(const std::string& folder, const std::string& component) {
    if (folder.empty()) return component;
    if (folder.back() == '/') return folder + component;
    return folder + "/" + component;
}

}  // namespace paths

}  // namespace belvix
