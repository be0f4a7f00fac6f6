/*
 * Prepares the arguments and environment, forks, and lets the child replace itself with the
 * program while the parent gathers both output streams through pipes. One poll loop serves both
 * pipes and the deadline. It ends when both streams are closed or the time is up, and only then is
 * the child reaped and its status decoded. The describe function turns that result into text.
 */
#include "support/Spawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace belvix::testing {

namespace {

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

// argv must not be empty, and its first entry is used as a path as it stands, with no PATH search.
// A program that can't be started shows up as exit status 127.
SpawnResult spawnAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         double timeoutSeconds) {
    // execve wants writable pointers, so the strings are copied. The pointers refer into args,
    // which must stay unchanged until the fork.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    // With "LANG=C" and "TZ=" given, both inherited values are skipped here. The next loop adds
    // "LANG=C" but not "TZ=", whose length is just the name plus one.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& mine : env) replaced = replaced || nameOf(mine) == nameOf(entry);
        if (!replaced) envStrings.push_back(entry);
    }
    for (const std::string& mine : env)
        if (mine.size() > nameOf(mine).size() + 1) envStrings.push_back(mine);
    // Pointers are taken only once the list is complete, since growing it could move the strings.
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    // Close-on-exec removes the child's spare pipe ends; the copies dup2 makes on 0, 1 and 2 lack
    // the flag and survive.
    int outFds[2], errFds[2];
    if (::pipe2(outFds, O_CLOEXEC) != 0 || ::pipe2(errFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(devNull, 0);
        ::dup2(outFds[1], 1);
        ::dup2(errFds[1], 2);
        // A blocked-signal mask passes through fork and exec, so the program would otherwise start
        // with this process's mask.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(outFds[1]);
    ::close(errFds[1]);
    ::close(devNull);

    SpawnResult result;
    const auto deadline = started + std::chrono::duration<double>(timeoutSeconds);
    int fds[2] = {outFds[0], errFds[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    char buffer[8192];
    // Both pipes are drained together, or a child filling one while the parent waits on the other
    // would stall. End of file can arrive only because the parent has closed its own write ends.
    while (fds[0] >= 0 || fds[1] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd polls[2];
        // A finished stream has descriptor -1, which poll ignores.
        for (int i = 0; i < 2; ++i) polls[i] = {fds[i], POLLIN, 0};
        // Waits at most a second at a time, which also keeps the value within int; the deadline is
        // checked again on each round.
        const int ready = ::poll(polls, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            // A hang-up is read as well, since data may still be in the pipe; end of file is known
            // only when read returns 0.
            if (fds[i] < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);

    int status = 0;
    // Also runs after a timeout, so the killed child does not remain as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// The timeout is tested first because such a run also carries the signal SIGKILL.
std::string describe(const SpawnResult& result) {
    std::string text = result.timedOut ? "killed after " + std::to_string(result.seconds) + " s (no end in sight)"
                       : result.signal ? "died of signal " + std::to_string(result.signal)
                                       : "exit status " + std::to_string(result.exitCode);
    return text + "; standard error:\n" + result.err;
}

}  // namespace belvix::testing
