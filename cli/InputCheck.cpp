#include "cli/InputCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/PsdFormat.h"
#include "engine/Repair.h"

namespace belvix::cli {

namespace {

InputCheck refused(const std::string& reason) {
    InputCheck check;
    check.reason = reason;
    return check;
}

std::string cannotOpen(int error) { return std::string("cannot open: ") + std::strerror(error); }

// Why the engine's header test refused a header that begins with "8BPS".
std::string headerReason(const uint8_t* bytes) {
    const psd::HeaderView header(bytes);
    return "not a supported Photoshop document (version " + std::to_string(header.version()) + ", depth " +
           std::to_string(header.depth()) + ", colour mode " + std::to_string(header.mode()) + ")";
}

}  // namespace

InputCheck checkDocument(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return refused(cannotOpen(errno));
    if (!S_ISREG(st.st_mode)) return refused("not a regular file");

    // O_NONBLOCK: should the name have become a FIFO since, the open does
    // not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refused(cannotOpen(errno));
    uint8_t bytes[psd::kHeaderSize] = {};
    ssize_t got = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do got = ::pread(fd, bytes, sizeof bytes, 0);
        while (got < 0 && errno == EINTR);
    } else {
        errno = 0;
    }
    const int readError = errno;
    ::close(fd);
    if (got < 0 && readError == 0) return refused("not a regular file");
    if (got < 0) return refused(std::string("cannot read: ") + std::strerror(readError));
    // The engine's test also accepts a document whose header is lost but
    // whose records or sections are still there (the header is inferred).
    if (!Repair().isFileValidAtPath(path)) {
        if (got < 4 || std::memcmp(bytes, "8BPS", 4) != 0) return refused("not a Photoshop document (no 8BPS signature)");
        if (got < psd::kHeaderSize) return refused("not a Photoshop document (its header is cut short)");
        return refused(headerReason(bytes));
    }

    InputCheck check;
    check.accepted = true;
    check.device = static_cast<uint64_t>(st.st_dev);
    check.inode = static_cast<uint64_t>(st.st_ino);
    return check;
}

}  // namespace belvix::cli
