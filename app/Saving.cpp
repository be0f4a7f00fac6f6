// Saving the salvaged files into a folder of the user's choice: the save
// panel, the free-space check, the copy on the saving queue, cancel and undo.
#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/HoverButton.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/UiServices.h"
#include "app/Widgets.h"
#include "platform/Log.h"

using namespace belvix::app;

namespace {
constexpr int64_t kChunk = 1024;
}

void TarvikRepairPSD_AppDelegate::saveFile(QObject*) {
    SavePanelRequest request;
    request.startFolder = QDir::homePath();
    request.prompt = QStringLiteral("Save");
    request.presetName = QStringLiteral("Repaired PSD Files");
    ui_->beginSavePanel(window(), request, [this](int response, const QString& path) {
        if (response != kPanelOk || path.isEmpty()) return;
        const QString folder = QDir::cleanPath(path);
        const std::string folderPath = folder.toStdString();
        const bool existed = belvix::files::isDirectory(folderPath);
        errno = 0;
        if (!belvix::files::createDirectory(folderPath, true, 0777)) {
            belvix::logLine("Error While Creating Directory:%s", std::strerror(errno ? errno : EEXIST));
            // Without the folder not one file could be saved: say so now,
            // rather than copy nothing and report the save as completed.
            ui_->runAlert(QStringLiteral("Could Not Save"),
                          QStringLiteral("The folder \"%1\" could not be created. Please choose another place to "
                                         "save the repaired files.").arg(folder),
                          {QStringLiteral("OK")});
            return;
        }
        uint64_t freeSpace = freeSpaceQuery_ ? freeSpaceQuery_(folderPath) : 0;
        if (freeSpace == 0 && !belvix::files::exists(folderPath))
            belvix::logLine("Error While Getting system attributes:%s", "the folder does not exist");
        if (freeSpace > totalFilesSize()) {
            startSave(folder, existed);
        } else {
            ui_->runAlert(QStringLiteral("! Not enough free disk space"),
                          QStringLiteral("The volume you have chosen to save data does not have enough free space "
                                         "to save the repaired file."),
                          {QStringLiteral("OK")});
        }
    });
}

void TarvikRepairPSD_AppDelegate::startSave(const QString& folder, bool folderExisted) {
    auto job = std::make_shared<SaveJob>();
    job->folder = folder;
    job->folderExisted = folderExisted;
    job->count = static_cast<int>(arrayFiles().value_or(RecordList()).size());
    saveJob_ = job;
    saveExecuting_ = true;
    // Closing the window is refused from this moment on, not only once the
    // saving screen is up.
    setIsSaving(true);
    const RecordList files = arrayFiles().value_or(RecordList());
    savingQueue_.start([this, folder, files, job] { saveFileAtPath_fromFileArray(folder, files, job); });
}

bool TarvikRepairPSD_AppDelegate::saveCancelled(const SaveJob* job) const {
    return savingAbort() || (job && job->abandoned.load());
}

void TarvikRepairPSD_AppDelegate::saveFileAtPath_fromFileArray(const QString& folder, const RecordList& files,
                                                               const std::shared_ptr<SaveJob>& job) {
    setSavePath(folder);
    const int count = static_cast<int>(files.size());
    postToMain([this, folder, count, job] {
        if (job && job->abandoned.load()) return;
        setIsSaving(true);
        if (saveProgressBar) {
            saveProgressBar->setDoubleValue(0);
            saveProgressBar->setMaxValue(count);
        }
        if (savingNotificationLabel) savingNotificationLabel->setText(QStringLiteral("Saving in progress.."));
        if (saveDestinationPath) saveDestinationPath->setText(folder);
        if (tabView) tabView->selectTabViewItemWithIdentifier(QStringLiteral("3"));
    });
    int32_t copied = 0;
    for (const belvix::FileRecord& record : files) {
        if (saveCancelled(job.get())) break;
        const QString source = QString::fromStdString(record.filePath);
        const QString target = QDir(folder).filePath(QString::fromStdString(belvix::paths::lastComponent(record.filePath)));
        saveFileAtPath_fromPath(target, source, job);
        ++copied;
        postToMain([this, copied, job] {
            if (job && job->abandoned.load()) return;
            if (saveProgressBar) saveProgressBar->setDoubleValue(copied);
        });
    }
    postToMain([this, job] { saveTaskFinished(job); });
}

void TarvikRepairPSD_AppDelegate::saveFileAtPath_fromPath(const QString& target, const QString& source,
                                                          const std::shared_ptr<SaveJob>& job) {
    const std::string targetPath = target.toStdString();
    const std::string sourcePath = source.toStdString();
    // Copying a file onto itself would empty it first.
    const QFileInfo targetInfo(target), sourceInfo(source);
    if (targetInfo.exists() && sourceInfo.exists() &&
        targetInfo.canonicalFilePath() == sourceInfo.canonicalFilePath())
        return;
    if (!belvix::files::createFile(targetPath)) {
        if (job) ++job->failed;
        return;
    }
    if (job) {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->written.push_back(target);
    }
    belvix::AppendHandle output(targetPath);
    belvix::ReadHandle input(sourcePath);
    const int64_t size = belvix::files::size(sourcePath);
    const int64_t chunks = size / kChunk + (size % kChunk ? 1 : 0);
    // A source that cannot be read, or a chunk that cannot be read or
    // written, is skipped as the copy goes on; the file then counts as not
    // saved whole.
    bool whole = input.isOpen() && output.isOpen() && belvix::files::exists(sourcePath);
    uint8_t buffer[kChunk];
    for (int64_t i = 0; i < chunks; ++i) {
        if (saveCancelled(job.get())) break;
        const int64_t expected = std::min<int64_t>(kChunk, size - i * kChunk);
        const int64_t got = input.readAt(i * kChunk, buffer, kChunk);
        if (got > 0) {
            if (!output.append(buffer, got)) whole = false;
        }
        if (got != expected) whole = false;
        if (saveCancelled(job.get())) break;
    }
    output.close();
    input.close();
    if (!whole && job) ++job->failed;
}

void TarvikRepairPSD_AppDelegate::undoSave(const SaveJob& job) {
    // Only what this save wrote goes; a folder that was there before stays,
    // and a folder the save made goes only once nothing else is in it.
    std::vector<QString> written;
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        written = job.written;
    }
    for (const QString& file : written) belvix::files::remove(file.toStdString());
    if (!job.folderExisted) QDir().rmdir(job.folder);
}

void TarvikRepairPSD_AppDelegate::saveTaskFinished(const std::shared_ptr<SaveJob>& job) {
    if (job == saveJob_) saveJob_.reset();
    saveExecuting_ = false;
    if (job && job->abandoned.load()) {
        // The window went home during the save: undo it without a word.
        undoSave(*job);
        removeWorkFolderWhenIdle();
        emit saveReturned();
        if (repairRequestWaiting_ && !runExecuting_.load()) {
            repairRequestWaiting_ = false;
            repairFile(nullptr);
        }
        return;
    }
    const QPixmap icon = imageNamed(QStringLiteral("info_64"));
    if (savingAbort()) {
        if (job) undoSave(*job);
        ui_->beginSheetAlert(window(), QStringLiteral("Saving process aborted."), QString(), QStringLiteral("Ok"),
                             icon, [this] { homeScreen(nullptr); });
    } else {
        if (savingNotificationLabel) savingNotificationLabel->setText(QStringLiteral("Save Completed"));
        // Files that could not be written are named as such, not passed over.
        const int failed = job ? job->failed.load() : 0;
        const QString note =
            failed == 0 ? QString()
                        : QStringLiteral("%1 of %2 files could not be saved completely: the folder is not writable, the "
                                         "disk is full, or the salvaged file is missing.")
                              .arg(failed)
                              .arg(job->count);
        ui_->beginSheetAlert(window(), QStringLiteral("Saving Process completed."), note, QStringLiteral("Ok"), icon,
                             [this] { homeScreen(nullptr); });
    }
    emit saveReturned();
}

void TarvikRepairPSD_AppDelegate::cancelSaving(QObject*) { setSavingAbort(true); }
