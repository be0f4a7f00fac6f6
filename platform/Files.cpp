#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace belvix {

namespace fs = std::filesystem;

ReadHandle::ReadHandle(const std::string& path) { fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

ReadHandle::~ReadHandle() { close(); }

ReadHandle::ReadHandle(ReadHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ReadHandle& ReadHandle::operator=(ReadHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void ReadHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int64_t ReadHandle::readAt(int64_t offset, void* buffer, int64_t count) const {
    if (fd_ < 0 || offset < 0 || count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd_, out + done, static_cast<size_t>(count - done), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

std::vector<uint8_t> ReadHandle::readAt(int64_t offset, int64_t count) const {
    if (fd_ < 0 || offset < 0 || count <= 0) return {};
    // Never allocate more than the file holds from `offset` on: damaged
    // lengths ask for gigabytes.
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || offset >= st.st_size) return {};
    count = std::min<int64_t>(count, static_cast<int64_t>(st.st_size) - offset);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    bytes.resize(static_cast<size_t>(readAt(offset, bytes.data(), count)));
    return bytes;
}

AppendHandle::AppendHandle(const std::string& path) { fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); }

AppendHandle::~AppendHandle() { close(); }

AppendHandle::AppendHandle(AppendHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AppendHandle& AppendHandle::operator=(AppendHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void AppendHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AppendHandle::append(const void* data, int64_t count) {
    if (fd_ < 0 || count < 0) return false;
    const auto* in = static_cast<const uint8_t*>(data);
    int64_t done = 0;
    while (done < count) {
        ssize_t put = ::write(fd_, in + done, static_cast<size_t>(count - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += put;
    }
    return true;
}

namespace files {

int64_t size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

uint64_t systemFreeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return 0;
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

bool createFile(const std::string& path, const std::vector<uint8_t>& contents) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done < contents.size()) {
        ssize_t put = ::write(fd, contents.data() + done, contents.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(put);
    }
    ::close(fd);
    return ok;
}

bool createDirectory(const std::string& path, bool intermediate, unsigned mode) {
    if (intermediate) {
        std::string partial;
        size_t pos = 0;
        while (pos != std::string::npos) {
            pos = path.find('/', pos + 1);
            partial = path.substr(0, pos);
            if (!partial.empty() && !isDirectory(partial)) ::mkdir(partial.c_str(), mode);
        }
    } else {
        ::mkdir(path.c_str(), mode);
    }
    return isDirectory(path);
}

bool move(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return false;
    fs::remove_all(from, ec);
    return true;
}

bool remove(const std::string& path) {
    std::error_code ec;
    fs::remove_all(fs::path(path), ec);  // remove_all does not follow symlinks
    return !ec;
}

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

std::string deletingExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot < slash + 2)) return name;
    return name.substr(0, dot);
}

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
