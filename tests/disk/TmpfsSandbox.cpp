/*
 * Runs a test program a second time as a child process that sees a freshly mounted tmpfs. The
 * entry function first tries a child in namespaces of its own and, if that is refused, a mount in
 * the current one. The child learns the mount point from an environment variable, whose presence
 * also tells the program that it is already inside, so one main serves both passes. A refused
 * mount travels back as -1 with a reason.
 */
#include "TmpfsSandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace belvix::testing {

namespace {

constexpr const char* kRootVariable = "BELVIX_TMPFS";
constexpr const char* kHowVariable = "BELVIX_TMPFS_HOW";
constexpr int kSkipped = 77;
constexpr int kSetupFailed = 199;  // the child could not mount; the reason is in the pipe

std::string mountOptions() { return "size=" + std::to_string(kTmpfsBytes / 1024) + "k,mode=0755"; }

bool writeText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so a short write counts as a failure and is
    // not continued.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// In the forked child: report why the set-up failed and end.
[[noreturn]] void setupFailed(int pipeFd, const std::string& what) {
    const std::string text = what + ": " + std::strerror(errno);
    [[maybe_unused]] ssize_t ignored = ::write(pipeFd, text.data(), text.size());
    ::_exit(kSetupFailed);
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    std::fprintf(stderr, "full-disk tests: the test process died of signal %d\n", WTERMSIG(status));
    return 1;
}

// Mounts the tmpfs at `dir` in a new mount namespace (with a user namespace
// when not root) and runs this program again in it. Answers the tests' exit
// status, or -1 with `reason` when the namespace or the mount is refused.
int runInPrivateNamespace(const std::string& dir, char** argv, std::string& reason) {
    const bool root = ::geteuid() == 0;
    // Both ids are read before the fork, because after unshare the process has no mapping yet and
    // would see the overflow ids instead of its own.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const std::string how = root ? "private mount namespace, as root" : "user and mount namespace (as with unshare -rm)";
    int fds[2];
    // Close-on-exec lets a successful exec close the child's write end, so the parent's read loop
    // ends with an empty message once the tests start.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        reason = "pipe failed";
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // With both flags the kernel makes the user namespace first, which gives an ordinary user
        // the capability the mount namespace needs.
        if (::unshare(CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER)) != 0) setupFailed(fds[1], "unshare");
        if (!root) {
            // An unprivileged process may write gid_map only after setgroups is denied. The result
            // is not checked here, since a refusal shows up in the gid_map write below.
            writeText("/proc/self/setgroups", "deny");
            // For uid 1000 the line is 0 1000 1: one id, root inside, 1000 outside.
            if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) setupFailed(fds[1], "uid_map");
            if (!writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) setupFailed(fds[1], "gid_map");
        }
        // Nothing mounted here may show outside.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) setupFailed(fds[1], "making / private");
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, mountOptions().c_str()) != 0)
            setupFailed(fds[1], "mount -t tmpfs");
        ::setenv(kRootVariable, dir.c_str(), 1);
        ::setenv(kHowVariable, how.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        setupFailed(fds[1], "exec");
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        reason = "fork failed";
        return -1;
    }
    char buffer[512];
    std::string message;
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        message.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    const int status = waitFor(pid);
    // Both signs are needed: tests that themselves exit with 199 leave the pipe empty, and their
    // status is passed on.
    if (status == kSetupFailed && !message.empty()) {
        reason = how + ": " + message;
        return -1;
    }
    return status;
}

// As root without namespaces: mount in this namespace, run, unmount.
int runWithHostMount(const std::string& dir, char** argv, std::string& reason) {
    if (::geteuid() != 0) {
        reason = "not root, so no direct mount";
        return -1;
    }
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, mountOptions().c_str()) != 0) {
        reason = std::string("mount -t tmpfs as root: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kRootVariable, dir.c_str(), 1);
        ::setenv(kHowVariable, "mounted directly, as root", 1);
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    // A failed fork becomes 1, not -1, so it is reported as a failed run and not as a skip; the
    // unmount below still happens.
    const int status = pid < 0 ? 1 : waitFor(pid);
    // If the mount is still busy, it is detached lazily, so that the caller can remove the
    // directory.
    if (::umount2(dir.c_str(), 0) != 0) ::umount2(dir.c_str(), MNT_DETACH);
    return status;
}

}  // namespace

std::string tmpfsRoot() {
    const char* root = std::getenv(kRootVariable);
    return root ? root : "";
}

std::string tmpfsHow() {
    const char* how = std::getenv(kHowVariable);
    return how ? how : "";
}

bool mountTmpfs(const std::string& dir, const std::string& options, std::string& error) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) return true;
    error = std::string("mount -t tmpfs -o ") + options + " " + dir + ": " + std::strerror(errno);
    return false;
}

int runInTmpfsSandbox(int argc, char** argv, const std::function<int(int, char**)>& tests) {
    // This check stops the re-executed copy from mounting and forking again.
    if (!tmpfsRoot().empty()) {
        std::printf("tmpfs of %llu KiB at %s (%s)\n", static_cast<unsigned long long>(kTmpfsBytes / 1024),
                    tmpfsRoot().c_str(), tmpfsHow().c_str());
        return tests(argc, argv);
    }

    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "belvix-tmpfs-XXXXXX").string();
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "full-disk tests: cannot make a mount point\n");
        return 1;
    }
    const std::string dir = pattern;
    std::string namespaceReason, hostReason;
    int status = runInPrivateNamespace(dir, argv, namespaceReason);
    // A negative status means the tests never ran; a failing test run is positive and must not be
    // repeated on the second route.
    if (status < 0) status = runWithHostMount(dir, argv, hostReason);
    ::rmdir(dir.c_str());
    if (status < 0) {
        std::printf("SKIPPED: no tmpfs can be mounted here for the full-disk tests (%s; %s)\n",
                    namespaceReason.c_str(), hostReason.c_str());
        return kSkipped;
    }
    return status;
}

}  // namespace belvix::testing
