/*
 * Blocks the thread that asks the engine's free-space query until release() is called. install()
 * has to come before the run starts, because repairFile() applies the setup to each new engine.
 * The waiting side keeps processing events meanwhile, so the window stays alive. A release is
 * lasting: no later query is held.
 */
#include "app/RunGate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app/TarvikRepairPSD_AppDelegate.h"
#include "platform/Files.h"

namespace belvix::app {

void RunGate::install(TarvikRepairPSD_AppDelegate& controller, double from) {
    controller.setEngineSetup([state = state_, from](belvix::Repair& engine) {
        belvix::Repair* running = &engine;
        engine.setFreeSpaceQuery([state, from, running](const std::string& path) {
            const double done =
                running->fileSize > 0 ? double(running->offsetForProgressBar) / double(running->fileSize) : 0;
            std::unique_lock<std::mutex> lock(state->mutex);
            // A `from` above 0 holds only short of the end. With from = 0.5 and a document of 1000
            // bytes, offset 499 passes, 500 holds and 1000 passes; from = 0 holds at once.
            if (!state->released && done >= from && (from == 0 || done < 1.0)) {
                state->holding = true;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->released; });
            }
            return belvix::files::systemFreeSpace(path);
        });
    });
}

bool RunGate::isHolding() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->holding;
}

bool waitUntil(const std::function<bool()>& condition, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(5);
    }
    return true;
}

bool RunGate::waitUntilHeld(int ms) {
    return waitUntil([this] { return isHolding(); }, ms);
}

void RunGate::release() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
}

}  // namespace belvix::app
