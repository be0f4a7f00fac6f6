#include "cli/Interrupt.h"

#include <csignal>
#include <pthread.h>

#include "engine/Repair.h"

namespace belvix::cli {

namespace {

sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

}  // namespace

InterruptWatcher::InterruptWatcher() {
    const sigset_t set = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this] { watch(); });
}

InterruptWatcher::~InterruptWatcher() {
    // Wakes the watcher with a signal aimed at its thread alone; it sees
    // finished_ and ends instead of stopping anything.
    finished_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void InterruptWatcher::watch() {
    const sigset_t set = watchedSignals();
    for (;;) {
        const int got = sigwaitinfo(&set, nullptr);
        if (finished_.load()) return;
        if (got > 0) stopAll(got);
    }
}

void InterruptWatcher::stopAll(int signalNumber) {
    std::lock_guard lock(mutex_);
    int expected = 0;
    signal_.compare_exchange_strong(expected, signalNumber);
    stop_ = true;
    for (Repair* repair : running_) {
        // The stop button's order: stop first, then leave the pause, so a
        // paused loop meets the stop at once.
        repair->setStopflag(true);
        repair->setPauseRepair(false);
    }
}

void InterruptWatcher::track(Repair* repair) {
    std::lock_guard lock(mutex_);
    running_.insert(repair);
    if (stop_.load()) {
        repair->setStopflag(true);
        repair->setPauseRepair(false);
    }
}

void InterruptWatcher::untrack(Repair* repair) {
    std::lock_guard lock(mutex_);
    running_.erase(repair);
}

}  // namespace belvix::cli
