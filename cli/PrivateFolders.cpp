/*
 * Creates hidden folders whose names carry their maker's host and pid, and reads those names back
 * to find folders whose maker is gone. createPrivateFolder and parseOwner have to agree on the
 * pattern, in which dots separate the parts. Both sides take the host from hostPart, so a folder
 * made here compares equal to this host later.
 */
#include "cli/PrivateFolders.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/Files.h"

namespace belvix::cli {

namespace {

constexpr const char* kPrefix = ".belvix-repair-";
constexpr size_t kMaxHostPart = 32;

const char* kindName(PrivateKind kind) { return kind == PrivateKind::Work ? "work" : "save"; }

// The host name with anything but letters, digits and '-' left out, so that
// it can neither hold a '.' nor a '/'.
std::string hostPart() {
    // Zero-filled and passed one byte short, so the name ends in a zero even when gethostname cuts
    // it off.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "host";
    std::string part;
    for (const char* c = name; *c && part.size() < kMaxHostPart; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-') part += *c;
    return part.empty() ? "host" : part;
}

// The owner of a folder named by createPrivateFolder: host and pid.
bool parseOwner(const std::string& name, std::string& host, pid_t& pid) {
    const std::string prefix = kPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t kindEnd = name.find('.', prefix.size());
    if (kindEnd == std::string::npos) return false;
    const std::string kind = name.substr(prefix.size(), kindEnd - prefix.size());
    // These words repeat those of kindName; a kind added there alone would never be recognised
    // here, and its folders would stay.
    if (kind != "work" && kind != "save") return false;
    const size_t hostEnd = name.find('.', kindEnd + 1);
    if (hostEnd == std::string::npos) return false;
    host = name.substr(kindEnd + 1, hostEnd - kindEnd - 1);
    const size_t pidEnd = name.find('.', hostEnd + 1);
    // A gap of 11 between the dots means ten digits, enough for the largest 32-bit pid; ".4321."
    // has a gap of 5.
    if (pidEnd == std::string::npos || pidEnd == hostEnd + 1 || pidEnd - hostEnd > 11) return false;
    long value = 0;
    for (size_t i = hostEnd + 1; i < pidEnd; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + (name[i] - '0');
    }
    // kill takes pid 0 as the caller's process group, not as a process.
    if (value <= 0) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// Signal 0 delivers nothing and only checks the pid; EPERM means the process exists but belongs to
// another user.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string createPrivateFolder(const std::string& parent, PrivateKind kind) {
    std::string pattern = paths::appending(parent, std::string(kPrefix) + kindName(kind) + "." + hostPart() + "." +
                                                       std::to_string(::getpid()) + ".XXXXXX");
    // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return "";  // mkdtemp uses mode 0700
    return buffer.data();
}

void removeStalePrivateFolders(const std::string& parent) {
    DIR* folder = ::opendir(parent.c_str());
    if (!folder) return;
    const std::string host = hostPart();
    // Collected first and removed after closedir, so that the folder does not change while it is
    // being listed.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder)) {
        std::string owner;
        pid_t pid = 0;
        const std::string name = entry->d_name;
        // A pid from another host says nothing about processes here, so those folders are left
        // alone.
        if (!parseOwner(name, owner, pid) || owner != host || pid == ::getpid()) continue;
        struct stat st {};
        const std::string path = paths::appending(parent, name);
        // lstat looks at a link itself, so a link to a folder fails S_ISDIR.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (!processExists(pid)) stale.push_back(path);
    }
    ::closedir(folder);
    for (const std::string& path : stale) (void)files::remove(path);  // best effort: tried again next time
}

}  // namespace belvix::cli
