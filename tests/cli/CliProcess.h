// Runs build/bin/belvix-repair as a child process and collects what it
// prints and its exit status.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace belvix::testing {

struct CliRun {
    std::vector<std::string> args;  // after the program name
    std::string cwd;                // empty: the test's own
    std::string tmpdir;             // TMPDIR of the child: where its work folders go
    bool terminal = false;          // standard output on a pseudo-terminal
    bool errTerminal = false;       // standard error on a pseudo-terminal
    std::string stdoutPath;         // standard output written to this file (/dev/full); empty: a pipe
    bool closeStdout = false;       // started with standard output closed
    int umask = -1;                 // the child's umask; -1: this process's
    double timeoutSeconds = 120;    // then it is killed (SIGKILL): a hang fails instead of hanging
    // Standard error is a pipe that is already full when the child starts,
    // so the child's first line there blocks it until finish() drains it.
    bool blockStderr = false;
};

struct CliResult {
    int exitCode = -1;  // -1 when it died of a signal
    bool timedOut = false;
    std::string out;
    std::string err;
};

class CliProcess {
public:
    explicit CliProcess(const CliRun& run);
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `signalNumber` to the child and waits (up to 30 s) until the
    // child has taken it from its pending signals, then a little longer for
    // it to act on it. False when it stayed pending.
    bool signalAndWaitUntilTaken(int signalNumber);
    // Reads everything the child prints until it ends, then reaps it.
    CliResult finish();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    size_t errPrefill_ = 0;
    double timeoutSeconds_ = 120;
};

CliResult runCli(const CliRun& run);

std::string repairBinary();

}  // namespace belvix::testing
