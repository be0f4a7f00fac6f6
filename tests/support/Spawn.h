// Runs a program as a child process, collects what it prints, and gives up
// on it (SIGKILL) when it has not ended within a deadline: a run that spins
// fails its test instead of hanging the suite.
#pragma once

#include <string>
#include <vector>

namespace belvix::testing {

struct SpawnResult {
    int exitCode = -1;       // -1: killed by a signal (see signal)
    int signal = 0;
    bool timedOut = false;   // killed because the deadline passed
    double seconds = 0;      // how long it ran
    std::string out;
    std::string err;
};

// `env` entries ("NAME=value") replace those of the same name in this
// process's environment; an entry "NAME=" with nothing after it removes NAME.
SpawnResult spawnAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         double timeoutSeconds);

// A one-line account of how a run ended, for failure messages.
std::string describe(const SpawnResult& result);

}  // namespace belvix::testing
