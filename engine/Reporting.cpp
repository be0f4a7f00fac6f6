// Progress reports, the abort and the stop/pause poll.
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

void Repair::reportProgressAt(double offset) {
    offsetForProgressBar = offset;
    postNotification(offsetForProgressBar / static_cast<double>(fileSize) * 100.0);
}

bool Repair::stopRequestedAfterPause() {
    if (stopflag()) return true;
    if (pauseRepair()) flushOutput();  // a paused run leaves its files complete so far
    while (pauseRepair()) sleepOneSecond();
    return false;
}

}  // namespace belvix
