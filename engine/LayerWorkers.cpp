// The layer stage on several threads. Once the records and their channel
// data are placed, each record's documents depend on nothing but the input:
// workers take the records in file order and write them, each through its
// own input handle and write queue, while the run's thread takes their
// outcomes in record order: the progress reports, the result list and the
// rebuilt document come out as one thread gives them.
//
// The free-space guard decides write by write only where the disk may be
// full. Workers are let at a record only while the volume has more free
// than twice what every record still to be taken in could write, plus a
// margin; their writes are then never refused. Below that, the records left
// go to the run's thread and today's guard, so a full disk refuses the same
// write as on one thread.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/ChannelWriter.h"
#include "engine/LayerRecord.h"
#include "engine/LayeredChannelsAhead.h"
#include "engine/LayerWriter.h"
#include "engine/Repair.h"
#include "platform/Clock.h"

namespace belvix {

namespace {

// How far ahead of the record the run's thread takes next the workers may
// run, in records per worker: enough to keep them busy, little to hold.
constexpr size_t kAheadPerWorker = 2;
// A worker's writes: large enough for the file system, small enough that
// eight workers hold little.
constexpr size_t kWorkerBlock = 256 * 1024;

// A worker's side of the run: its own input handle and write queue. Its
// writes are not asked about: the run let it at the record only with room
// to spare. A write the file does not take whole (a disk filled by someone
// else) aborts the worker's record, and the run with it.
class LayerWorker final : public LayerIo {
public:
    LayerWorker(const Repair& run, ReadHandle input, int64_t size, psd::Widths widths)
        : run_(run), input_(std::move(input)), size_(size), widths_(widths) {}

    const ReadHandle& input() const override { return input_; }
    int64_t inputSize() const override { return size_; }
    psd::Widths widths() const override { return widths_; }
    bool aborted() const override { return aborted_; }
    bool stopRequestedAfterPause() override {
        if (run_.stopflag()) return true;
        if (run_.pauseRepair()) flushOutput();
        while (run_.pauseRepair()) sleepOneSecond();
        return false;
    }
    bool guardAllows(uint64_t) override {
        flushOutput();
        return !aborted_;
    }
    void guardedAppend(AppendHandle& output, const uint8_t* bytes, size_t count) override {
        if (aborted_) return;
        if (pending_.isOtherFile(output)) flushOutput();
        if (!aborted_ && pending_.add(output, bytes, count)) flushOutput();
    }
    // A writer's block goes to the file at once: the writer keeps its
    // storage, and the worker holds no second one.
    void guardedAppend(AppendHandle& output, WriteBlock& block) override {
        flushOutput();
        if (!aborted_ && output.isOpen()) appendWhole(output, block);
        block.clear();
    }
    size_t writeBlockBytes() const override { return kWorkerBlock; }
    bool writesQueued() const override { return !pending_.empty(); }
    void flushOutput() override {
        if (!pending_.empty() && !pending_.flush(UINT64_MAX).allWritten) abortHere();
    }
    void abortRun() override { abortHere(); }
    void progressAt(int64_t offset) override { progress_.push_back(offset); }

    // What the record just written reported, for the run's thread, and how
    // many of those reports came before it aborted.
    std::vector<int64_t> takeProgress() { return std::exchange(progress_, {}); }
    size_t reportsBeforeAbort() const { return reportsBeforeAbort_; }

private:
    // Appends the block; should the file take fewer bytes, it is cut back
    // to the end of the last whole write, as the run's queue does.
    void appendWhole(AppendHandle& output, const WriteBlock& block) {
        const int64_t start = output.size();
        const int64_t bytes = static_cast<int64_t>(block.bytes.size());
        const int64_t written = output.appendCounted(block.bytes.data(), bytes);
        if (written == bytes) return;
        int64_t whole = 0;
        for (uint32_t size : block.writes) {
            if (whole + size > written) break;
            whole += size;
        }
        // A file that cannot be cut back keeps part of a write; the run is
        // aborted either way, and its results are not kept.
        (void)output.truncate(start + whole);
        abortHere();
    }
    void abortHere() {
        if (aborted_) return;
        aborted_ = true;
        reportsBeforeAbort_ = progress_.size();
    }

    const Repair& run_;
    ReadHandle input_;
    int64_t size_;
    psd::Widths widths_;
    PendingAppends pending_;
    bool aborted_ = false;
    size_t reportsBeforeAbort_ = 0;
    std::vector<int64_t> progress_;
};

// One record as a worker left it.
struct WorkerResult {
    bool done = false;
    LayerOutcome outcome;
    std::vector<int64_t> progress;
    bool aborted = false;
    size_t reportsBeforeAbort = 0;  // when aborted
};

}  // namespace

size_t Repair::writeLayersOnWorkers(const std::vector<PlacedRecord>& records, size_t first) {
    const size_t end = records.size();
    const size_t placed =
        static_cast<size_t>(std::count_if(records.begin() + static_cast<std::ptrdiff_t>(first), records.end(),
                                          [](const PlacedRecord& r) { return r.dataStart >= 0; }));
    if (threads_ <= 1 || placed < 2 || aborted()) return first;
    flushOutput();
    if (aborted()) return first;

    const LayerDocumentSettings settings = layerDocumentSettings();
    // What the records from i on could still write.
    std::vector<uint64_t> stillToWrite(end + 1, 0);
    for (size_t i = end; i-- > first;) {
        const int64_t bound = records[i].dataStart >= 0 ? layerDocumentsBound(settings, records[i].record) : 0;
        stillToWrite[i] = saturatingAdd(stillToWrite[i + 1], static_cast<uint64_t>(bound));
    }
    // What the rebuilt document's channel data written ahead may take, while
    // they are written.
    uint64_t aheadBytes = 0;
    const auto roomFor = [&](size_t i) {
        const uint64_t still = saturatingAdd(stillToWrite[i], aheadBytes);
        const uint64_t needed = saturatingAdd(saturatingAdd(still, still), parallelMargin_);
        return needed < UINT64_MAX && queryFreeSpace() > needed;
    };
    if (!roomFor(first)) return first;
    if (first == 0) aheadBytes = startLayeredChannelsAhead(records, stillToWrite[first]);

    const unsigned workerCount = static_cast<unsigned>(std::min<size_t>(threads_ - (aheadBytes > 0 ? 1 : 0), placed));
    const size_t ahead = kAheadPerWorker * workerCount;
    const int32_t firstNumber = layer_counter;

    // Shared between the workers and the run's thread, under `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WorkerResult> results(end);
    size_t nextToTake = first;
    size_t takeLimit = std::min(end, first + ahead);
    bool halt = false;

    const psd::Widths fieldWidths = widths();
    // The workers' input handles, made here: the run's handle is not read
    // meanwhile.
    std::vector<ReadHandle> inputs;
    for (unsigned t = 0; t < workerCount; ++t) inputs.push_back(fileHandle.duplicate());
    std::atomic<unsigned> nextInput{0};
    const auto work = [&] {
        LayerWorker io(*this, std::move(inputs[nextInput++]), fileSize, fieldWidths);
        for (;;) {
            // A paused run takes no further record; a stopped one ends.
            const bool stop = io.stopRequestedAfterPause();
            std::unique_lock<std::mutex> lock(mutex);
            if (stop) halt = true;
            while (nextToTake < end && records[nextToTake].dataStart < 0) results[nextToTake++].done = true;
            changed.wait(lock, [&] { return halt || nextToTake >= end || nextToTake < takeLimit; });
            if (halt || nextToTake >= end) {
                changed.notify_all();
                return;
            }
            const size_t i = nextToTake++;
            lock.unlock();
            const PlacedRecord& record = records[i];
            LayerOutcome outcome = belvix::writeLayerDocuments(
                io, settings, record.record, firstNumber + static_cast<int32_t>(i - first), record.dataStart);
            io.flushOutput();
            lock.lock();
            WorkerResult& result = results[i];
            result.outcome = std::move(outcome);
            result.progress = io.takeProgress();
            result.aborted = io.aborted();
            result.reportsBeforeAbort = io.reportsBeforeAbort();
            result.done = true;
            if (result.aborted) halt = true;
            changed.notify_all();
            if (result.aborted) return;
        }
    };
    // The workers end with this function, however it ends.
    struct Workers {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& halt;
        std::vector<std::thread> threads;
        void join() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                halt = true;
            }
            changed.notify_all();
            for (std::thread& thread : threads)
                if (thread.joinable()) thread.join();
        }
        ~Workers() { join(); }
    } workers{mutex, changed, halt, {}};
    workers.threads.reserve(workerCount);
    for (unsigned t = 0; t < workerCount; ++t) workers.threads.emplace_back(work);

    // The outcomes in record order, as the loop on one thread takes them.
    size_t next = first;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return next >= end || results[next].done || (halt && next >= nextToTake); });
        if (next >= end || !results[next].done) break;
        WorkerResult result = std::move(results[next]);
        results[next].done = true;
        lock.unlock();

        const bool skipped = records[next].dataStart < 0;
        ++layer_counter;  // a record whose data cannot be placed keeps its number
        if (!skipped) {
            // The abort falls where it fell on the worker.
            for (size_t k = 0; k < result.progress.size(); ++k) {
                if (result.aborted && k == result.reportsBeforeAbort) abortProgram();
                reportProgressAt(static_cast<double>(result.progress[k]));
            }
            if (result.aborted && !aborted()) abortProgram();
            acceptLayerOutcome(std::move(result.outcome));
            ++recordsOnWorkers;
        }
        ++next;

        bool stop = aborted();
        if (!stop && next < end) stop = stopRequestedAfterPause() || !roomFor(next);
        lock.lock();
        if (stop)
            halt = true;
        else
            takeLimit = std::min(end, next + ahead);
        changed.notify_all();
        if (aborted()) break;
    }
    lock.unlock();
    workers.join();
    // Records left to the run's thread write under the guard, with no copy
    // beside them; after a stop or an abort nothing is kept.
    if (next < end || aborted() || stopflag()) layeredAhead_.reset();

    // After an abort, records written past it are not the run's.
    for (size_t i = next; i < end; ++i) {
        if (!results[i].done || records[i].dataStart < 0) continue;
        for (const std::string& path : results[i].outcome.documents)
            if (!path.empty()) (void)files::remove(path);  // what stays goes with the work folder
    }
    return next;
}

}  // namespace belvix
