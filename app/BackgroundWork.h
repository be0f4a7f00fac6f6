// The window's background work and its bookkeeping, kept in one place: the
// repair run on a thread of its own, the save on the saving queue, the state
// of each, which run is the current one, and what has to wait until both have
// returned (the removal of the work folder, a repair asked for meanwhile).
// It is used from the main thread; the run and the save report back to it
// there.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace belvix {
class Repair;
}

namespace belvix::app {

// What a save did, so that a failed or cancelled save can be undone exactly
// and its failure named.
struct SaveJob {
    QString folder;                      // made by this save, inside the folder chosen
    std::atomic<bool> abandoned{false};  // the window went home during the save
    mutable std::mutex mutex;
    std::vector<QString> written;     // files this save created
    std::atomic<bool> failed{false};  // a file could not be saved whole
    QString failure;                  // which file, and why (under `mutex`)
    int count = 0;                    // files in the list
    bool everything = true;           // the whole list, not a selection
    std::vector<std::string> sources;  // the salvaged files it copies

    // Removes every file this save wrote and the folder it made (its own,
    // made under a name nobody else had).
    void undo() const;
};

class BackgroundWork : public QObject {
    Q_OBJECT
public:
    explicit BackgroundWork(QObject* parent = nullptr);
    // Stops and waits as shutdown() does.
    ~BackgroundWork() override;
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    // Stops the run, abandons the save and waits for both; a save whose end
    // was never handled (the program quits during it) is undone. Nothing is
    // reported afterwards.
    void shutdown();

    // --- the state the controller shows (read from any thread) ---------------
    bool isRepairing() const { return isRepairing_.load(); }
    void setIsRepairing(bool value) { isRepairing_.store(value); }
    bool isSaving() const { return isSaving_.load(); }
    void setIsSaving(bool value) { isSaving_.store(value); }
    bool savingAbort() const { return savingAbort_.load(); }
    void setSavingAbort(bool value) { savingAbort_.store(value); }

    // --- the run --------------------------------------------------------------
    // A new run, made the current one: only the current run's reports count.
    // Returns its serial (never 0).
    uint64_t newRun();
    uint64_t currentRun() const { return currentRun_.load(); }
    bool isCurrentRun(uint64_t run) const { return run != 0 && run == currentRun(); }
    // The window has left the current run (home): its reports are dropped.
    void leaveCurrentRun() { currentRun_.store(0); }
    // The current run has reported its end (its results, or its failure).
    void noteCurrentRunEnded() { endedRun_ = currentRun(); }
    // Runs `work` (the engine's run of the current serial) on the run thread;
    // `runEnded` follows on the main thread once it has returned.
    void startRun(std::shared_ptr<belvix::Repair> engine, std::function<void()> work);
    // True from the start of a run until its thread has returned (a stopped
    // run keeps executing for a moment after the window has gone home).
    bool isRunExecuting() const { return runExecuting_.load(); }
    // Asks the executing run to stop (and to leave a pause).
    void stopRun();

    // --- the save -------------------------------------------------------------
    // Runs `work` (the copy of `job`) on the saving queue; `saveEnded`
    // follows on the main thread once it has returned.
    void startSave(std::shared_ptr<SaveJob> job, std::function<void()> work);
    // True from the start of a save's copy until its end has been handled.
    bool isSaveExecuting() const { return saveExecuting_; }
    // The copy of `job` is to stop: cancelled by the user or abandoned.
    bool saveCancelled(const SaveJob* job) const { return savingAbort() || (job && job->abandoned.load()); }
    // The executing save is not wanted any more: it stops and is undone.
    void abandonSave();
    QThreadPool& savingQueue() { return savingQueue_; }

    // --- after both ------------------------------------------------------------
    // Neither a run nor a save executes.
    bool isIdle() const { return !isRunExecuting() && !saveExecuting_; }
    // Runs `release` (the removal of the work folder) once idle: at once when
    // idle now, else when the last of the two returns.
    void releaseWhenIdle(std::function<void()> release);
    // A repair asked for while busy: `request` runs once idle, after the
    // returned signals (one request waits; a later one replaces it).
    void requestWhenIdle(std::function<void()> request);

    // Called on the main thread when the run's thread has returned, before
    // anything waiting runs: `endedWithoutWord` when the current run returned
    // without reporting its end and was not stopped.
    std::function<void(bool endedWithoutWord)> runEnded;
    // Called on the main thread when a save's copy has returned.
    std::function<void(const std::shared_ptr<SaveJob>& job)> saveEnded;

signals:
    // The background run has returned (main thread).
    void runReturned();
    // A save's end has been handled (main thread).
    void saveReturned();

private:
    void runThreadReturned();
    void saveThreadReturned(const std::shared_ptr<SaveJob>& job);
    void runWaitingWork();
    void releaseIfIdle();

    std::atomic<bool> isRepairing_{false};
    std::atomic<bool> isSaving_{false};
    std::atomic<bool> savingAbort_{false};

    std::thread runThread_;
    std::atomic<bool> runExecuting_{false};
    std::shared_ptr<belvix::Repair> runningEngine_;  // engine of the executing run
    uint64_t runSerial_ = 0;                         // serial of the newest run
    std::atomic<uint64_t> currentRun_{0};            // 0 for none
    uint64_t executingRun_ = 0;                      // serial of the executing run
    uint64_t endedRun_ = 0;                          // last run that reported its end

    QThreadPool savingQueue_;
    std::shared_ptr<SaveJob> saveJob_;  // the executing save
    bool saveExecuting_ = false;

    std::function<void()> release_;  // waits for idle
    std::function<void()> request_;  // waits for idle
    bool shutDown_ = false;
};

}  // namespace belvix::app
