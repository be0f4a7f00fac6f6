// How the run's salvaged files are created and written: a file that cannot
// be created aborts the run; the free-space guard asks the work folder's
// volume before writes, and guarded writes are queued and decided by the
// guard when the queue is flushed (see PendingAppends).
#include "engine/Repair.h"

namespace belvix {

namespace {
// Where the guard asks: the work folder's parent (the folder itself is made
// afresh by the run), the current folder for a work folder named relative
// to it.
std::string volumeOf(const std::string& workFolder) {
    const std::string parent = paths::parent(workFolder);
    return parent.empty() ? "." : parent;
}
}  // namespace

bool Repair::createSalvagedFile(const std::string& path, const std::vector<uint8_t>& contents) {
    if (files::createFile(path, contents)) return true;
    if (!aborted()) abortProgram();
    return false;
}

uint64_t Repair::queryFreeSpace() {
    // Asked afresh each time: the volume holding the work folder.
    const uint64_t free = freeSpaceQuery_ ? freeSpaceQuery_(volumeOf(tempLocation)) : 0;
    return free > phantomBytes_ ? free - phantomBytes_ : 0;
}

uint64_t Repair::spaceUnit() { return freeSpaceInBytes_ ? 1 : files::allocationUnit(volumeOf(tempLocation)); }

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

}  // namespace belvix
