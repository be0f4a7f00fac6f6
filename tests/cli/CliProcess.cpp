/*
 * Runs the repair tool as a child process and collects its output, error text and exit code. The
 * constructor prepares arguments, environment and streams, then forks; finish() drains both
 * streams until they end or the time is up, and reaps the child. Between the two a caller may send
 * a signal and wait until the tool has taken it. A positive pid_ means a child not yet reaped,
 * which the destructor kills and finishes.
 */
#include "CliProcess.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace belvix::testing {

std::string repairBinary() { return BELVIX_REPAIR_BINARY; }

namespace {

// Fills a pipe to the brim from its write end.
size_t fillPipe(int writeFd) {
    // Non-blocking mode makes a full pipe fail with EAGAIN instead of hanging the test. The flags
    // belong to the open pipe, which the child will share, so they are restored before returning.
    const int flags = ::fcntl(writeFd, F_GETFL);
    ::fcntl(writeFd, F_SETFL, flags | O_NONBLOCK);
    const std::string junk(4096, 'x');
    size_t total = 0;
    for (;;) {
        const ssize_t put = ::write(writeFd, junk.data(), junk.size());
        if (put > 0) {
            total += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        break;  // EAGAIN: full
    }
    // A single byte may still fit after a partial 4096-byte write failed.
    while (::write(writeFd, "x", 1) == 1) ++total;
    ::fcntl(writeFd, F_SETFL, flags);
    // The count lets finish() cut exactly this much junk from the front of the error text.
    return total;
}

}  // namespace

CliProcess::CliProcess(const CliRun& run) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> argStrings{repairBinary()};
    argStrings.insert(argStrings.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argStrings is complete, since a later insertion could move the
    // strings and leave them dangling. The same holds for envp below.
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    // An inherited TMPDIR is dropped, so the child sees the one from the run or none at all.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) envStrings.emplace_back(*e);
    if (!run.tmpdir.empty()) envStrings.push_back("TMPDIR=" + run.tmpdir);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outRead = -1, outWrite = -1;
    if (run.terminal) {
        winsize size{};
        // A fixed size of 100 by 30 keeps output that depends on the width the same wherever the
        // tests run.
        size.ws_col = 100;
        size.ws_row = 30;
        if (::openpty(&outRead, &outWrite, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    } else {
        int fds[2];
        // Close-on-exec removes the original descriptors when the tool starts. The copies made by
        // dup2 do not carry the flag, so 0, 1 and 2 survive.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        outRead = fds[0];
        outWrite = fds[1];
    }
    int errFds[2];
    if (run.errTerminal) {
        winsize size{};
        size.ws_col = 100;
        size.ws_row = 30;
        if (::openpty(&errFds[0], &errFds[1], nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    } else if (::pipe2(errFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Filled before the fork, so the tool's first write to the error stream blocks until finish()
    // begins to read.
    if (run.blockStderr) errPrefill_ = fillPipe(errFds[1]);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int outFile = run.stdoutPath.empty() ? -1 : ::open(run.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
    timeoutSeconds_ = run.timeoutSeconds;

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only a session leader can acquire a controlling terminal, so setsid must come before
        // TIOCSCTTY.
        if (run.terminal || run.errTerminal) {
            ::setsid();
            ::ioctl(run.terminal ? outWrite : errFds[1], TIOCSCTTY, 0);
        }
        ::dup2(devNull, 0);
        ::dup2(outFile >= 0 ? outFile : outWrite, 1);
        if (run.closeStdout) ::close(1);
        ::dup2(errFds[1], 2);
        if (run.umask >= 0) ::umask(static_cast<mode_t>(run.umask));
        // The test runner may have blocked or ignored signals; the tool must
        // start with the defaults, as from a shell.
        sigset_t none;
        // A signal mask and ignored signals both survive execve, so they have to be reset here.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        // 126 marks a failed change of folder and 127 a failed exec. _exit skips the exit handlers
        // and stdio buffers copied from the test runner.
        if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outWrite);
    ::close(errFds[1]);
    ::close(devNull);
    // The parent must hold no write end, or finish() would never see the streams end.
    if (outFile >= 0) ::close(outFile);
    outFd_ = outRead;
    errFd_ = errFds[0];
}

CliProcess::~CliProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        finish();
    }
}

CliResult CliProcess::finish() {
    CliResult result;
    std::string* sinks[2] = {&result.out, &result.err};
    int fds[2] = {outFd_, errFd_};
    char buffer[8192];
    // The time allowed counts from this call, not from the start of the child.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds_);
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd polls[2];
        // A stream that has ended has descriptor -1, which poll skips.
        for (int i = 0; i < 2; ++i) polls[i] = {fds[i], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !result.timedOut) {
            result.timedOut = true;
            ::kill(pid_, SIGKILL);
        }
        const int ready = ::poll(polls, 2, result.timedOut ? 1000 : static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // After the kill, reading goes on to collect what was already written. A full second of
        // silence ends it, even if some other process still holds a stream open.
        if (ready == 0 && result.timedOut) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data must be read too: that read reports the end and closes the
            // stream, otherwise poll would return at once forever.
            if (fds[i] < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {  // a pseudo-terminal ends with EIO
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    outFd_ = errFd_ = -1;
    // A pipe keeps its order, so the junk comes first; the minimum covers a run that ended before
    // all of it was read.
    result.err.erase(0, std::min(errPrefill_, result.err.size()));

    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // A child ended by a signal, including the kill at the deadline, gives -1, which no normal
    // exit can.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {

// Whether `signalNumber` is among the process's pending signals (the mask
// "ShdPnd" of /proc/<pid>/status, for signals sent to the whole process).
bool signalPending(pid_t pid, int signalNumber) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The mask is hexadecimal, with signal n at bit n - 1: for SIGINT, number 2, a mask ending in
    // 2 shifted right by 1 gives 1, so it is pending.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1;
    return false;
}

}  // namespace

bool CliProcess::signalAndWaitUntilTaken(int signalNumber) {
    using namespace std::chrono;
    if (::kill(pid_, signalNumber) != 0) return false;
    // The tool blocks the signal in every thread and one watcher thread
    // takes it; on a loaded machine that thread may run well after kill().
    const auto deadline = steady_clock::now() + seconds(30);
    while (signalPending(pid_, signalNumber)) {
        if (steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    // A signal leaves the pending mask before the tool has acted on it, so this pause gives the
    // watcher time to respond.
    std::this_thread::sleep_for(milliseconds(50));
    return true;
}

// The temporary lives until finish() has returned; its destructor then finds pid_ at -1 and does
// nothing.
CliResult runCli(const CliRun& run) { return CliProcess(run).finish(); }

}  // namespace belvix::testing
