// Progress reports, the abort, the free-space guard and the stop/pause poll.
#include "engine/Repair.h"

#include "platform/Clock.h"

namespace belvix {

void Repair::postNotification(double percent) {
    flushOutput();
    center_->post(kRepairNotification, ProgressPayload{"Repair is in progress...", percent});
}

void Repair::abortProgram() {
    flushOutput();
    center_->post(kRepairNotification, AbortPayload{""});
    recoverFileLocationField.clear();  // the abort mark
}

bool Repair::createSalvagedFile(const std::string& path, const std::vector<uint8_t>& contents) {
    if (files::createFile(path, contents)) return true;
    if (!aborted()) abortProgram();
    return false;
}

void Repair::reportProgressAt(double offset) {
    offsetForProgressBar = offset;
    postNotification(offsetForProgressBar / static_cast<double>(fileSize) * 100.0);
}

uint64_t Repair::queryFreeSpace() {
    // Asked afresh each time: the volume holding the work folder.
    const uint64_t free = freeSpaceQuery_ ? freeSpaceQuery_(paths::parent(tempLocation)) : 0;
    return free > phantomBytes_ ? free - phantomBytes_ : 0;
}

uint64_t Repair::spaceUnit() { return freeSpaceInBytes_ ? 1 : files::allocationUnit(paths::parent(tempLocation)); }

bool Repair::guardAllows(uint64_t bytes) {
    flushOutput();  // the answer must count the queued writes
    if (aborted()) return false;
    freeSpace = queryFreeSpace();
    if (freeSpace > bytes) return true;
    refusedBytes = bytes;
    abortProgram();
    return false;
}

void Repair::guardedAppend(AppendHandle& output, const uint8_t* bytes, size_t count) {
    if (aborted()) return;
    if (pending_.isOtherFile(output)) flushOutput();
    if (aborted()) return;
    if (pending_.add(output, bytes, count)) flushOutput();
}

void Repair::guardedAppend(AppendHandle& output, WriteBlock& block) {
    if (!aborted() && !pending_.empty()) flushOutput();
    if (aborted()) {
        block.clear();
        return;
    }
    if (pending_.adopt(output, block)) flushOutput();
}

void Repair::flushOutput() {
    if (pending_.empty()) return;
    freeSpace = queryFreeSpace();
    const uint64_t unit = spaceUnit();
    const PendingAppends::Outcome outcome = pending_.flush(freeSpace, unit);
    if (outcome.refused) {
        freeSpace = outcome.freeBefore;
        refusedBytes = outcome.refusedSize;
    }
    if (!outcome.allWritten) abortProgram();
}

bool Repair::stopRequestedAfterPause() {
    if (stopflag()) return true;
    if (pauseRepair()) flushOutput();  // a paused run leaves its files complete so far
    while (pauseRepair()) sleepOneSecond();
    return false;
}

}  // namespace belvix
