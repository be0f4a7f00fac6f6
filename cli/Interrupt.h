// Ctrl-C (SIGINT), SIGTERM, SIGHUP (the terminal went away) and SIGQUIT
// (Ctrl-\\): they stop every run the way the stop button
// does (stop flag set, pause cleared), so each run ends without completing
// and its job can clean up before the program exits.
//
// The signals are blocked in every thread and taken by one watcher thread,
// so no work is done inside a signal handler. Construct the watcher before
// any other thread starts, so that those threads inherit the blocked mask.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace belvix {
class Repair;
}

namespace belvix::cli {

class InterruptWatcher {
public:
    InterruptWatcher();
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

    bool interrupted() const { return signal_.load() != 0; }
    int signal() const { return signal_.load(); }
    // Becomes true at the first signal; jobs poll it while saving.
    const std::atomic<bool>& stopFlag() const { return stop_; }

    // A running engine to stop on a signal; one tracked after the signal is
    // stopped at once.
    void track(Repair* repair);
    void untrack(Repair* repair);

private:
    void watch();
    void stopAll(int signalNumber);

    std::atomic<int> signal_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::set<Repair*> running_;
    std::thread thread_;
};

}  // namespace belvix::cli
