// Holds a run's thread at one of the engine's guarded writes (inside its
// free-space query) until released, so that the window can be looked at
// while a run is under way: by the application tests and by the screenshot
// tour. The query then answers the system's free space.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TarvikRepairPSD_AppDelegate;

namespace belvix::app {

// Runs the event loop until `condition` holds; false when `ms` pass first.
bool waitUntil(const std::function<bool()>& condition, int ms);

class RunGate {
public:
    RunGate() = default;
    RunGate(const RunGate&) = delete;
    RunGate& operator=(const RunGate&) = delete;
    ~RunGate() { release(); }

    // Every later run of `controller` is held at its first guarded write
    // once `from` (0 to 1) of its document is behind it, short of the end.
    // The runs share the gate's state, so a gate that ends first (a test
    // that failed early) only lets its run go on.
    void install(TarvikRepairPSD_AppDelegate& controller, double from = 0);
    // Waits, processing events, until a run is held; false after `ms`.
    bool waitUntilHeld(int ms = 10000);
    bool isHolding();
    // Lets the held run (and every later one) go on.
    void release();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace belvix::app
