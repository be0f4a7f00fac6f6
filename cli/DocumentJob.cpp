#include "cli/DocumentJob.h"

#include <variant>

#include "engine/Repair.h"
#include "platform/Files.h"

namespace belvix::cli {

namespace {

// What the run told its notification centre.
struct RunReport {
    bool aborted = false;
    bool completed = false;
    std::vector<FileRecord> files;
    uint64_t totalFilesSize = 0;
};

DocumentResult failed(DocumentResult result, Outcome outcome, const std::string& reason) {
    result.outcome = outcome;
    result.reason = reason;
    return result;
}

// Removes the document's work folder whatever way the job ends.
struct RemovedAtEnd {
    std::string path;
    // Best effort: a folder left behind is removed as stale by a later run.
    ~RemovedAtEnd() { (void)files::remove(path); }
};

}  // namespace

DocumentResult repairDocument(const std::string& document, const JobSettings& settings, InterruptWatcher& interrupts) {
    DocumentResult result;
    result.document = document;
    if (interrupts.interrupted()) return failed(result, Outcome::Stopped, "stopped");

    // Each document has its own centre, so runs going on at once never see
    // each other's reports.
    NotificationCenter center;
    Repair repair(center);
    repair.setThreads(settings.threads);
    RunReport report;
    center.addObserver(kRepairNotification, [&](const Payload& payload) {
        if (const auto* p = std::get_if<ProgressPayload>(&payload)) {
            if (settings.onProgress) settings.onProgress(p->status, p->progress);
        } else if (std::holds_alternative<AbortPayload>(payload)) {
            report.aborted = true;
        } else if (const auto* c = std::get_if<CompletionPayload>(&payload)) {
            report.completed = true;
            report.files = c->files;
            report.totalFilesSize = c->totalFilesSize;
        }
    });

    const RemovedAtEnd workFolder{settings.workFolder};
    interrupts.track(&repair);
    repair.repairFileAtPath_andSaveAtPath(document, settings.workFolder);
    interrupts.untrack(&repair);
    result.headerInferred = repair.headerInferred;

    if (interrupts.interrupted()) return failed(result, Outcome::Stopped, "stopped");
    // An aborted run may still complete with what it wrote before the disk
    // filled up; like the application, the tool does not keep such results.
    if (report.aborted) {
        if (repair.refusedBytes == 0)
            return failed(result, Outcome::Unrepair, "cannot write in " + settings.workParent + " (disk full?)");
        return failed(result, Outcome::Unrepair,
                      "no space left in " + settings.workParent + " (needed " + std::to_string(repair.refusedBytes) +
                          ", free " + std::to_string(repair.freeSpace) + ")");
    }
    if (!report.completed) return failed(result, Outcome::Unrepair, "the document changed during the repair");
    if (report.totalFilesSize == 0) return failed(result, Outcome::Empty, "nothing could be salvaged");

    SaveSettings save = settings.save;
    save.workFolder = settings.workFolder;
    SaveResult saved =
        saveSalvagedFiles(report.files, settings.outputDir, settings.outputName, save, interrupts.stopFlag());
    switch (saved.status) {
        case SaveResult::Status::Stopped: return failed(result, Outcome::Stopped, "stopped");
        case SaveResult::Status::Failed: return failed(result, Outcome::SaveFailed, saved.error);
        case SaveResult::Status::Saved: break;
    }
    result.outcome = Outcome::Complete;
    result.files = std::move(saved.files);
    result.totalFilesSize = report.totalFilesSize;
    result.outputFolder = saved.folder;
    return result;
}

}  // namespace belvix::cli
