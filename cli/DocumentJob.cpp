#include "cli/DocumentJob.h"

#include <variant>

#include "cli/SalvageCopy.h"
#include "cli/WorkFolder.h"
#include "engine/Repair.h"

namespace belvix::cli {

namespace {

// What the run told its notification centre.
struct RunReport {
    bool aborted = false;
    bool completed = false;
    std::vector<FileRecord> files;
    uint64_t totalFilesSize = 0;
};

DocumentResult failed(DocumentResult result, Outcome outcome, const std::string& message) {
    result.outcome = outcome;
    result.message = result.document + ": " + message;
    return result;
}

}  // namespace

DocumentResult repairDocument(const std::string& document, const JobSettings& settings, InterruptWatcher& interrupts) {
    DocumentResult result;
    result.document = document;

    // Each document has its own centre, so runs going on at once never see
    // each other's reports.
    NotificationCenter center;
    Repair repair(center);
    if (!repair.isFileValidAtPath(document)) {
        result.outcome = Outcome::Invalid;
        result.message = "Invalid File: " + document + ": Please select another file to repair";
        return result;
    }
    if (interrupts.interrupted()) return failed(result, Outcome::Stopped, "stopped");

    WorkFolder work;
    if (!work.created()) return failed(result, Outcome::Unrepair, "cannot create a private work folder");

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

    interrupts.track(&repair);
    repair.repairFileAtPath_andSaveAtPath(document, work.enginePath());
    interrupts.untrack(&repair);

    if (interrupts.interrupted()) return failed(result, Outcome::Stopped, "stopped");
    // An aborted run may still complete with what it wrote before the disk
    // filled up; like the application, the tool does not keep such results.
    if (report.aborted) return failed(result, Outcome::Unrepair, "File Couldn't Repaired.");
    if (!report.completed) return failed(result, Outcome::Unrepair, "File Couldn't Repaired.");

    const std::string name = paths::lastComponent(document);
    SaveResult saved = saveSalvagedFiles(report.files, report.totalFilesSize, settings.outputDir, name,
                                         settings.freeSpace, interrupts.stopFlag());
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
