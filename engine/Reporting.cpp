// Progress reports, the abort, the free-space guard and the stop/pause poll.
#include "engine/Repair.h"

#include "platform/Clock.h"

namespace belvix {

void Repair::postNotification(double percent) {
    center_->post(kRepairNotification, ProgressPayload{"Repair is in progress...", percent});
}

void Repair::abortProgram() {
    center_->post(kRepairNotification, AbortPayload{""});
    recoverFileLocationField.clear();  // the abort mark
}

void Repair::reportProgressAt(double offset) {
    offsetForProgressBar = offset;
    postNotification(offsetForProgressBar / static_cast<double>(fileSize) * 100.0);
}

bool Repair::guardAllows(uint64_t bytes) {
    // Asked afresh before every write: the volume holding the work folder.
    freeSpace = freeSpaceQuery_ ? freeSpaceQuery_(paths::parent(tempLocation)) : 0;
    if (freeSpace > bytes) return true;
    abortProgram();
    return false;
}

bool Repair::stopRequestedAfterPause() {
    if (stopflag()) return true;
    while (pauseRepair()) sleepOneSecond();
    return false;
}

}  // namespace belvix
