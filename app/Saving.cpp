// Saving the salvaged files into a folder of the user's choice: the save
// panel, the free-space check, the copy on the saving queue, cancel and undo.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/HoverButton.h"
#include "app/Identifiers.h"
#include "app/SaveFolder.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/UiServices.h"
#include "app/Widgets.h"
#include "platform/ChunkedCopy.h"
#include "platform/Log.h"

using namespace belvix::app;

// True marks a save of all results: the space check then also takes totalFilesSize() into account,
// and a completed save leads home instead of back to the results.
void TarvikRepairPSD_AppDelegate::saveFile(QObject*) { requestSave(arrayFiles().value_or(RecordList()), true); }

void TarvikRepairPSD_AppDelegate::saveSelected(QObject*) {
    if (!tableView) return;
    const RecordList all = arrayFiles().value_or(RecordList());
    RecordList chosen;
    // Selected rows that no longer fit the list are skipped.
    for (int row : tableView->selectedRows())
        if (row >= 0 && row < static_cast<int>(all.size())) chosen.push_back(all[static_cast<size_t>(row)]);
    if (chosen.empty()) return;
    // Selecting all the rows counts as saving everything: 5 of 5 leads home afterwards, 4 of 5
    // back to the results.
    requestSave(chosen, chosen.size() == all.size());
}

// Works in a fixed order once the panel is answered: the chosen folder, the space, the new folder
// inside it, then the copy. Each failure is told in an alert and ends the request before a job
// exists. The callback holds its own copy of the list, so it does not depend on the caller's.
void TarvikRepairPSD_AppDelegate::requestSave(const RecordList& files, bool everything) {
    SavePanelRequest request;
    const QString last = QSettings().value(QLatin1String(kLastSaveFolderKey)).toString();
    request.startFolder = !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
    request.prompt = QStringLiteral("Save");
    request.presetName = QStringLiteral("Repaired PSD Files");
    ui_->beginSavePanel(window(), request, [this, files, everything](int response, const QString& path) {
        if (response != kPanelOk || path.isEmpty()) return;
        // The folder chosen receives a new folder named after the document.
        const QString parent = QDir::cleanPath(path);
        QSettings().setValue(QLatin1String(kLastSaveFolderKey), parent);
        const std::string parentPath = parent.toStdString();
        // The chosen folder has to exist before its volume is asked about units and space, and
        // createSaveFolder() makes only the last level of the path with mkdir.
        if (const belvix::FileResult made = belvix::files::createDirectory(parentPath, true, 0777); !made) {
            const QString reason = QString::fromStdString(made.cause());
            belvix::logLine("Error While Creating Directory:%s", qPrintable(reason));
            ui_->runAlert(QStringLiteral("Could Not Save"),
                          QStringLiteral("The folder \"%1\" could not be created: %2. Please choose another place "
                                         "to save the repaired files.").arg(parent, reason));
            return;
        }
        // A file takes whole allocation units of the volume, so the space is
        // counted in them, with one more for the folder the save makes.
        const uint64_t needed =
            std::max<uint64_t>(everything ? totalFilesSize() : 0,
                               spaceNeeded(files, belvix::files::allocationUnit(parentPath)));
        // With no query set, the free space counts as 0. Since spaceNeeded() is at least one unit,
        // the check below then refuses the save.
        const uint64_t freeSpace = freeSpaceQuery_ ? freeSpaceQuery_(parentPath) : 0;
        if (freeSpace == 0 && !belvix::files::exists(parentPath))
            belvix::logLine("Error While Getting system attributes:%s", "the folder does not exist");
        // Space that fits exactly is refused too. One file of 5000 bytes on units of 4096 needs
        // 8192 for itself and 4096 for the folder, so 12288 free bytes are not enough when 12288
        // are needed.
        if (!(freeSpace > needed)) {
            ui_->runAlert(QStringLiteral("! Not enough free disk space"),
                          QStringLiteral("The volume you have chosen to save data does not have enough free space "
                                         "to save the repaired file.\n\nThe salvaged files need %1 on the volume of "
                                         "\"%2\"; %3 are free there.")
                              .arg(humanSize(needed), parent, humanSize(freeSpace)));
            return;
        }
        const QString name = corruptFilePath()
                                 ? QFileInfo(*corruptFilePath()).fileName()
                                 : QStringLiteral("Repaired PSD Files");
        QString error;
        // Created only after the space check, so a save refused for lack of space leaves no empty
        // folder behind. A document "a.psd" gives "a.psd.recovered".
        const QString folder = createSaveFolder(parent, name.isEmpty() ? QStringLiteral("document") : name, &error);
        if (folder.isEmpty()) {
            belvix::logLine("Error While Creating Directory:%s", qPrintable(error));
            ui_->runAlert(QStringLiteral("Could Not Save"),
                          QStringLiteral("No folder for the repaired files could be created in \"%1\": %2. Please "
                                         "choose another place to save them.").arg(parent, error));
            return;
        }
        startSave(folder, files, everything);
    });
}

// Starts the copy with a job shared by the copying task, the updates it posts to the window and
// saveTaskFinished(). The job carries what the end of the save needs: the folder, the sources and
// whether everything was saved.
void TarvikRepairPSD_AppDelegate::startSave(const QString& folder, const RecordList& files, bool everything) {
    auto job = std::make_shared<SaveJob>();
    job->folder = folder;
    job->count = static_cast<int>(files.size());
    job->everything = everything;
    // Kept by their paths in the work folder; saveTaskFinished() adds them to savedFiles_ once the
    // save has succeeded.
    for (const belvix::FileRecord& record : files) job->sources.push_back(record.filePath);
    // Closing the window is refused from this moment on, not only once the
    // saving screen is up.
    setIsSaving(true);
    // The task holds its own copy of the list, so a change to the results during the copy does not
    // reach it.
    work_.startSave(job, [this, folder, files, job] { saveFileAtPath_fromFileArray(folder, files, job); });
}

// Copies the files one after another and touches the widgets only through postToMain(). It returns
// no result: failures are left in the job and saveTaskFinished() decides what to tell the user.
void TarvikRepairPSD_AppDelegate::saveFileAtPath_fromFileArray(const QString& folder, const RecordList& files,
                                                               const std::shared_ptr<SaveJob>& job) {
    setSavePath(folder);
    const int count = static_cast<int>(files.size());
    postToMain([this, folder, count, job] {
        // This may run after the window has gone home; without the check it would bring the saving
        // screen up again.
        if (job && job->abandoned.load()) return;
        setIsSaving(true);
        if (saveProgressBar) {
            saveProgressBar->setDoubleValue(0);
            saveProgressBar->setMaxValue(count);
        }
        if (savingNotificationLabel) savingNotificationLabel->setText(QStringLiteral("Saving in progress.."));
        if (saveDestinationPath) saveDestinationPath->setText(folder);
        if (cancelSavingControl) cancelSavingControl->setEnabled(true);
        if (tabView) tabView->selectTabViewItemWithIdentifier(screen::kSaving);
    });
    int32_t copied = 0;
    for (const belvix::FileRecord& record : files) {
        // Files copied before a cancel stay where they are for now; saveTaskFinished() has the job
        // undo them.
        if (work_.saveCancelled(job.get())) break;
        const QString source = QString::fromStdString(record.filePath);
        // Only the last part of the source path is kept, so the files land side by side in the new
        // folder.
        const QString target = QDir(folder).filePath(QString::fromStdString(belvix::paths::lastComponent(record.filePath)));
        saveFileAtPath_fromPath(target, source, job);
        if (job && job->failed.load()) break;  // the save is undone: no use going on
        ++copied;
        // The count is captured by value: the update posted after the third file shows 3, even if
        // the copy has gone further by the time it runs.
        postToMain([this, copied, job] {
            if (job && job->abandoned.load()) return;
            if (saveProgressBar) saveProgressBar->setDoubleValue(copied);
        });
    }
}

namespace {

// Records the first failure of a save: the file and the system's reason.
void noteFailure(TarvikRepairPSD_AppDelegate::SaveJob* job, const QString& target, const QString& reason) {
    if (!job) return;
    std::lock_guard<std::mutex> lock(job->mutex);
    // exchange() returns the old value, so the first failure keeps its text and later ones change
    // nothing. The text is written under the mutex that saveTaskFinished() takes to read it.
    if (job->failed.exchange(true)) return;
    job->failure = QStringLiteral("\"%1\" could not be written: %2.").arg(QFileInfo(target).fileName(), reason);
}

// An error number of 0 has no useful system text, so the caller's own wording is used instead.
QString systemReason(int error, const char* otherwise) {
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QString::fromLatin1(otherwise);
}

}  // namespace

// Copies one file in chunks and reports failure only through the job. When it stops early, a
// partly written target stays in place; removing it is left to the undo of the whole save.
void TarvikRepairPSD_AppDelegate::saveFileAtPath_fromPath(const QString& target, const QString& source,
                                                          const std::shared_ptr<SaveJob>& job) {
    const std::string targetPath = target.toStdString();
    const std::string sourcePath = source.toStdString();
    // Copying a file onto itself would empty it first.
    const QFileInfo targetInfo(target), sourceInfo(source);
    // Canonical paths resolve symbolic links, so a target that links to the source is recognised
    // too. Both files must exist for the comparison to mean anything: Qt gives an empty canonical
    // path for a missing file, and two empty paths would match.
    if (targetInfo.exists() && sourceInfo.exists() &&
        targetInfo.canonicalFilePath() == sourceInfo.canonicalFilePath())
        return;
    if (const belvix::FileResult created = belvix::files::createFile(targetPath); !created) {
        noteFailure(job.get(), target, QString::fromStdString(created.cause()));
        return;
    }
    if (job) {
        // Noted as soon as the file exists and before any bytes are in it, so that a half-written
        // file is on the list as well. A target that could not be created is not.
        std::lock_guard<std::mutex> lock(job->mutex);
        job->written.push_back(target);
    }
    belvix::AppendHandle output(targetPath);
    belvix::ReadHandle input(sourcePath);
    if (!input.isOpen() || !belvix::files::exists(sourcePath)) {
        // An empty copy would pass for the salvaged file.
        noteFailure(job.get(), target, QStringLiteral("the salvaged file is missing from the work folder"));
        return;
    }
    if (!output.isOpen()) {
        noteFailure(job.get(), target, systemReason(errno, "the file could not be opened"));
        return;
    }
    // A cancel is heeded before and after every chunk.
    belvix::copyInChunks(
        input, belvix::files::size(sourcePath), [&] { return work_.saveCancelled(job.get()); },
        [&](const uint8_t* bytes, int64_t got, int64_t expected) {
            // A chunk shorter than announced makes the whole save fail; otherwise a truncated copy
            // would count as saved.
            if (got != expected) {
                noteFailure(job.get(), target, QStringLiteral("the salvaged file could not be read whole"));
                return false;
            }
            if (const belvix::FileResult appended = output.append(bytes, got); !appended) {
                noteFailure(job.get(), target, QString::fromStdString(appended.cause()));
                return false;
            }
            // Returning false stops the copy here without noteFailure(), so a cancel is not
            // reported as a failed save.
            return !work_.saveCancelled(job.get());
        });
    output.close();
    input.close();
}

void TarvikRepairPSD_AppDelegate::returnToResults() {
    // The salvaged files are all still in the work folder: the user can save
    // them again, elsewhere.
    setIsSaving(false);
    // A flag left set would make saveTaskFinished() take the next save for a cancelled one.
    setSavingAbort(false);
    setSavePath(std::nullopt);
    if (tabView) tabView->selectTabViewItemWithIdentifier(screen::kResults);
}

// Decides the outcome in order: abandoned, failed, cancelled, completed. The first that applies
// wins, so a save that failed and was also cancelled is reported as failed, with its reason.
void TarvikRepairPSD_AppDelegate::saveTaskFinished(const std::shared_ptr<SaveJob>& job) {
    if (job && job->abandoned.load()) {
        // The window went home during the save: undo it without a word.
        job->undo();
        return;
    }
    // Nothing is left to cancel.
    if (cancelSavingControl) cancelSavingControl->setEnabled(false);
    const QPixmap icon = imageNamed(QStringLiteral("info_64"));
    const bool failed = job && job->failed.load();
    // A cancel that comes after the last file was copied still counts: the flag is read here
    // whether or not the copy was cut short.
    if (failed || savingAbort()) {
        if (job) job->undo();
        QString failure;
        if (job) {
            // The lock covers only the copying of the text and is released before the alert is put
            // up.
            std::lock_guard<std::mutex> lock(job->mutex);
            failure = job->failure;
        }
        // For a job folder "/out/a.psd.recovered", absolutePath() gives "/out": the message names
        // the folder the user chose, not the one made for this save.
        const QString kept = QStringLiteral("Nothing was left in \"%1\". The salvaged files are all still here: you "
                                            "can save them again, to another place.")
                                 .arg(job ? QFileInfo(job->folder).absolutePath() : QString());
        if (failed) {
            if (savingNotificationLabel) savingNotificationLabel->setText(QStringLiteral("Saving failed"));
            ui_->beginSheetAlert(window(), QStringLiteral("The salvaged files could not be saved."),
                                 failure + QStringLiteral("\n\n") + kept, QStringLiteral("Ok"), icon,
                                 [this] { returnToResults(); });
        } else {
            if (savingNotificationLabel) savingNotificationLabel->setText(QStringLiteral("Saving cancelled"));
            ui_->beginSheetAlert(window(), QStringLiteral("Saving process aborted."), kept, QStringLiteral("Ok"), icon,
                                 [this] { returnToResults(); });
        }
    } else {
        if (savingNotificationLabel) savingNotificationLabel->setText(QStringLiteral("Save Completed"));
        if (job) {
            // Set only for a completed save, so openSavedFolder() never leads to a folder that was
            // undone.
            lastSavedFolder_ = job->folder;
            QSettings().setValue(QLatin1String(kLastSavedResultsKey), job->folder);
        }
        // Saving a selection leaves the rest unsaved.
        if (job) savedFiles_.insert(job->sources.begin(), job->sources.end());
        // Selections add up: once unsavedCount() is 0 after one of them, the results count as
        // saved just as after a full save.
        if (!job || job->everything || unsavedCount() == 0) resultsSaved_ = true;
        // The way on depends on this job alone. A selection leads back to the results even if it
        // was the last part still unsaved.
        ui_->beginSheetAlert(window(), QStringLiteral("Saving Process completed."),
                             job ? QStringLiteral("The files are in \"%1\".").arg(job->folder) : QString(),
                             QStringLiteral("Ok"), icon, [this, everything = !job || job->everything] {
                                 // After a selection the other results are still to be saved.
                                 if (everything) homeScreen(nullptr);
                                 else returnToResults();
                             });
    }
}

void TarvikRepairPSD_AppDelegate::openSavedFolder(QObject*) {
    // Does nothing when no folder is remembered or it has since been moved or deleted. The message
    // is for a folder that is there but that openFile() could not open.
    if (!lastSavedFolder_.isEmpty() && QFileInfo(lastSavedFolder_).isDir() && !ui_->openFile(lastSavedFolder_))
        tellNothingOpens(QStringLiteral("The folder couldn't be opened."), lastSavedFolder_);
}

// Only sets the flag. The undo, the message and the return to the results follow in
// saveTaskFinished().
void TarvikRepairPSD_AppDelegate::cancelSaving(QObject*) { setSavingAbort(true); }
