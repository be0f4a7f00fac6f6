/*
 * Runs the repair on its own thread and the save on a one-thread pool, and brings each end back to
 * the main thread through a queued call. That call clears the executing state, tells the owner
 * through its callback, runs a waiting release, emits the signal and only then starts a waiting
 * request. Fields that aren't atomic are touched on the main thread alone, which is why the
 * workers post their end instead of recording it themselves.
 */
#include "app/BackgroundWork.h"

#include <QDir>
#include <QMetaObject>

#include "engine/Repair.h"
#include "platform/Files.h"

namespace belvix::app {

void SaveJob::undo() const {
    std::vector<QString> files;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Copied so that the lock isn't held while files are being deleted.
        files = written;
    }
    // Best effort: the save has failed or been cancelled already, and says so.
    for (const QString& file : files) (void)belvix::files::remove(file.toStdString());
    // Removes the folder only when it is empty, so a file that someone else put there survives
    // together with the folder.
    QDir().rmdir(folder);
}

BackgroundWork::BackgroundWork(QObject* parent) : QObject(parent) { savingQueue_.setMaxThreadCount(1); }

BackgroundWork::~BackgroundWork() { shutdown(); }

void BackgroundWork::shutdown() {
    if (shutDown_) return;
    // Set first: an end already queued by either worker then finds the flag and returns without
    // calling back.
    shutDown_ = true;
    // Neither the run nor the save may outlive the window they report to.
    stopRun();
    if (runThread_.joinable()) runThread_.join();
    if (saveJob_) saveJob_->abandoned.store(true);
    setSavingAbort(true);
    savingQueue_.waitForDone();
    // The job is still here only if its end was never handled. The pool has finished by now, so no
    // more files are added while these are removed.
    if (saveJob_) saveJob_->undo();
    saveJob_.reset();
    runningEngine_.reset();
    release_ = nullptr;
    request_ = nullptr;
}

uint64_t BackgroundWork::newRun() {
    const uint64_t serial = ++runSerial_;
    currentRun_.store(serial);
    return serial;
}

void BackgroundWork::startRun(std::shared_ptr<belvix::Repair> engine, std::function<void()> work) {
    // Assigning to a std::thread that is still joinable would terminate the program.
    if (runThread_.joinable()) runThread_.join();
    runningEngine_ = std::move(engine);
    // Remembered separately because the current run can become 0 or a newer serial while this one
    // still executes.
    executingRun_ = currentRun();
    runExecuting_.store(true);
    runThread_ = std::thread([this, work = std::move(work)] {
        work();
        QMetaObject::invokeMethod(
            this, [this] { runThreadReturned(); }, Qt::QueuedConnection);
    });
}

void BackgroundWork::stopRun() {
    if (!runExecuting_.load() || !runningEngine_) return;
    runningEngine_->setStopflag(true);
    // The stop flag is set before the pause is lifted, so a run that wakes from its pause finds it
    // already set.
    runningEngine_->setPauseRepair(false);
}

void BackgroundWork::runThreadReturned() {
    if (shutDown_) return;
    if (runThread_.joinable()) runThread_.join();
    const bool stopped = runningEngine_ && runningEngine_->stopflag();
    runningEngine_.reset();
    runExecuting_.store(false);
    // A run that ends without a word (the document changed after its header
    // was checked) would leave the window on the repair screen for good.
    const bool withoutWord = executingRun_ == currentRun() && endedRun_ != executingRun_ && !stopped;
    if (runEnded) runEnded(withoutWord);
    // The release goes before the waiting request: the other way round, a new run could start and
    // the work folder would stay until that one returned.
    releaseIfIdle();
    emit runReturned();
    runWaitingWork();
}

void BackgroundWork::startSave(std::shared_ptr<SaveJob> job, std::function<void()> work) {
    saveJob_ = job;
    saveExecuting_ = true;
    savingQueue_.start([this, job = std::move(job), work = std::move(work)] {
        work();
        QMetaObject::invokeMethod(
            this, [this, job] { saveThreadReturned(job); }, Qt::QueuedConnection);
    });
}

void BackgroundWork::abandonSave() {
    if (saveExecuting_ && saveJob_) saveJob_->abandoned.store(true);
}

void BackgroundWork::saveThreadReturned(const std::shared_ptr<SaveJob>& job) {
    if (shutDown_) return;
    if (job == saveJob_) saveJob_.reset();
    saveExecuting_ = false;
    if (saveEnded) saveEnded(job);
    releaseIfIdle();
    emit saveReturned();
    runWaitingWork();
}

void BackgroundWork::releaseWhenIdle(std::function<void()> release) {
    release_ = std::move(release);
    releaseIfIdle();
}

void BackgroundWork::releaseIfIdle() {
    if (!release_ || !isIdle()) return;
    const std::function<void()> release = std::move(release_);
    // Emptied before the call, since a moved-from std::function has no defined content and the
    // callback may itself register the next release.
    release_ = nullptr;
    release();
}

void BackgroundWork::requestWhenIdle(std::function<void()> request) { request_ = std::move(request); }

void BackgroundWork::runWaitingWork() {
    if (!request_ || !isIdle()) return;
    const std::function<void()> request = std::move(request_);
    request_ = nullptr;
    request();
}

}  // namespace belvix::app
