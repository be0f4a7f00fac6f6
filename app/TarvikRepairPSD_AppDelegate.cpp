// The controller's state, start-up and shutdown, the work folder and the
// return to the home screen.
#include "app/TarvikRepairPSD_AppDelegate.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

#include "app/Identifiers.h"
#include "app/SaveFolder.h"
#include "app/UiServices.h"
#include "app/UpdateCheck.h"
#include "app/WorkFolder.h"
#include "app/Widgets.h"

using namespace belvix::app;

TarvikRepairPSD_AppDelegate::TarvikRepairPSD_AppDelegate(QObject* parent)
    : QObject(parent), ownUi_(std::make_unique<QtUiServices>()), ui_(ownUi_.get()),
      freeSpaceQuery_(belvix::files::systemFreeSpace), config_(AppConfig::forRunningProgram()),
      workFolder_(std::make_unique<WorkFolder>(applicationDataFolder())) {
    work_.runEnded = [this](bool endedWithoutWord) { runTaskReturned(endedWithoutWord); };
    work_.saveEnded = [this](const std::shared_ptr<SaveJob>& job) { saveTaskFinished(job); };
    connect(&work_, &BackgroundWork::runReturned, this, &TarvikRepairPSD_AppDelegate::runReturned);
    connect(&work_, &BackgroundWork::saveReturned, this, &TarvikRepairPSD_AppDelegate::saveReturned);
    setRepairedFilesPath(getRepairedFilesPath());
    setupInitialVariableState();
    // Where the last session's salvage went stays in view after a restart.
    lastSavedFolder_ = QSettings().value(QLatin1String(kLastSavedResultsKey)).toString();
}

TarvikRepairPSD_AppDelegate::~TarvikRepairPSD_AppDelegate() {
    updateCheck_.reset();
    // Neither the run nor the save may outlive the controller they report
    // to; a save cut short by the end of the program is undone.
    work_.shutdown();
    // The private folder goes with the window that worked in it.
    workFolder_.reset();
}

void TarvikRepairPSD_AppDelegate::setUiServices(UiServices* services) { ui_ = services ? services : ownUi_.get(); }

void TarvikRepairPSD_AppDelegate::setupInitialVariableState() {
    setIsRepairing(false);
    setIsSaving(false);
    setSavingAbort(false);
    setTotalFilesSize(0);
    setCorruptFilePath(std::nullopt);
    setArrayFiles(std::nullopt);
    setSavePath(std::nullopt);
    setRepair(nullptr);
    work_.leaveCurrentRun();
    resultsSaved_ = false;
    savedFiles_.clear();
}

void TarvikRepairPSD_AppDelegate::initialUISetup() {
    if (filePathTextField) filePathTextField->setText(QString());
    if (tableView) tableView->reloadData();
    if (window_) window_->setWindowTitle(QStringLiteral("Belvix PSD Repair"));
    // The last save stays in view, with the way to its folder.
    const bool saved = !lastSavedFolder_.isEmpty() && QFileInfo(lastSavedFolder_).isDir();
    if (savedFolderArea) savedFolderArea->setVisible(saved);
    if (savedFolderLabel && saved)
        savedFolderLabel->setText(QStringLiteral("The last salvaged files were saved in \"%1\".").arg(lastSavedFolder_));
}

QString TarvikRepairPSD_AppDelegate::kindInWords(const std::string& kind) {
    if (kind == "composite") return QStringLiteral("Flattened image");
    if (kind == "thumbnail") return QStringLiteral("Thumbnail");
    if (kind == "layered") return QStringLiteral("Layered document");
    if (kind == "layer") return QStringLiteral("Layer");
    if (kind == "mask") return QStringLiteral("Mask");
    return QString::fromStdString(kind);
}

QString TarvikRepairPSD_AppDelegate::applicationDataFolder() {
    // The user's own data folder: private to the user and always writable,
    // wherever the program is installed.
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty() || QDir::isRelativePath(data))
        data = QDir::home().filePath(QStringLiteral(".local/share/belvix-psd-repair"));
    return data;
}

QString TarvikRepairPSD_AppDelegate::getRepairedFilesPath() const {
    // Each window works in a private folder of its own, so that two windows
    // never see, replace or remove each other's files.
    QString folder = workFolder_ ? workFolder_->path() : QString();
    if (folder.isEmpty()) folder = QDir(applicationDataFolder()).filePath(QStringLiteral("sessions/unclaimed"));
    return QDir(folder).filePath(QStringLiteral(".recovered files"));
}

void TarvikRepairPSD_AppDelegate::awakeFromNib() {
    if (tableView) {
        tableView->setDataSource([this] { return numberOfRowsInTableView(tableView); },
                                 [this](const QString& column, int row) {
                                     return tableView_objectValueForTableColumn_row(tableView, column, row)
                                         .value_or(QString());
                                 });
        tableView->setDoubleAction([this] { doubleClicked(tableView); });
        // Sizes in words a person reads ("954 B", "2.3 KiB"), kinds in words;
        // the records keep the engine's texts.
        auto record = [this](int row) -> std::optional<belvix::FileRecord> {
            const auto files = arrayFiles();
            if (!files || row < 0 || row >= static_cast<int>(files->size())) return std::nullopt;
            return (*files)[static_cast<size_t>(row)];
        };
        tableView->setDisplayText([record](const QString& id, int row) -> std::optional<QString> {
            const auto r = record(row);
            if (!r) return std::nullopt;
            if (id == column::kSize) return humanSize(uint64_t(std::max<int64_t>(0, belvix::files::size(r->filePath))));
            if (id == column::kKind) return kindInWords(r->kind);
            return std::nullopt;
        });
        tableView->setSortKey([record](const QString& id, int row) -> QVariant {
            const auto r = record(row);
            if (!r) return {};
            if (id == column::kNumber) return QString::fromStdString(r->fileNumber).toLongLong();
            if (id == column::kSize) return qlonglong(belvix::files::size(r->filePath));
            if (id == column::kKind) return kindInWords(r->kind);
            return {};
        });
    }
    initialUISetup();
}

void TarvikRepairPSD_AppDelegate::applicationDidFinishLaunching() {
    // Every engine reports to a notification centre of its own run, whose
    // observer is updateProgress (see repairFile); here only the update check
    // after launch is scheduled.
    QTimer::singleShot(500, this, [this] { checkForUpdate(nullptr); });
}

bool TarvikRepairPSD_AppDelegate::hasUnsavedResults() const {
    const auto files = arrayFiles();
    return files && !files->empty() && !resultsSaved_;
}

int TarvikRepairPSD_AppDelegate::unsavedCount() const {
    const auto files = arrayFiles();
    if (!files || resultsSaved_) return 0;
    return static_cast<int>(std::count_if(files->begin(), files->end(), [this](const belvix::FileRecord& record) {
        return savedFiles_.count(record.filePath) == 0;
    }));
}

bool TarvikRepairPSD_AppDelegate::confirmLeaving(bool quitting) {
    const QString document = QFileInfo(corruptFilePath().value_or(QString())).fileName();
    if (isRepairing()) {
        const auto engine = repair();
        // Going home asks with the stop confirmation of the repair screen.
        if (!quitting) {
            abortRepair(nullptr);
            return false;
        }
        if (engine) engine->setPauseRepair(true);
        const bool stop = ui_->confirm(
            window(), QStringLiteral("Stop the repair and quit?"),
            QStringLiteral("The repair of \"%1\" is not finished. If you quit now it is stopped, and the files "
                           "salvaged so far are deleted.").arg(document),
            QStringLiteral("Stop and Quit"), QStringLiteral("Continue Repair"));
        if (engine) {
            if (stop) engine->setStopflag(true);
            engine->setPauseRepair(false);
        }
        return stop;
    }
    if (work_.isSaveExecuting()) {
        const bool stop = ui_->confirm(
            window(), quitting ? QStringLiteral("Stop saving and quit?") : QStringLiteral("Stop saving?"),
            QStringLiteral("The save is not finished. If you stop it, the files it has written are removed and the "
                           "salvaged files are deleted."),
            quitting ? QStringLiteral("Stop and Quit") : QStringLiteral("Stop Saving"),
            QStringLiteral("Continue Saving"));
        if (stop) work_.abandonSave();
        return stop;
    }
    if (hasUnsavedResults()) {
        const int count = unsavedCount();
        return ui_->confirm(
            window(),
            quitting ? QStringLiteral("Quit and discard the salvaged files?")
                     : QStringLiteral("Discard the salvaged files?"),
            QStringLiteral("The %1 files salvaged from \"%2\" have not been saved. If you %3, they are deleted.")
                .arg(count)
                .arg(document, quitting ? QStringLiteral("quit now") : QStringLiteral("go back to the start")),
            QStringLiteral("Discard"), QStringLiteral("Cancel"));
    }
    return true;
}

bool TarvikRepairPSD_AppDelegate::windowShouldClose(QWidget*) { return confirmLeaving(true); }

// Stops a run or a save that still uses the work folder; the folder goes
// once they have returned.
void TarvikRepairPSD_AppDelegate::stopWorkAndReleaseFolder() {
    work_.stopRun();
    work_.abandonSave();
    work_.releaseWhenIdle([this] {
        const std::string folder = repairedFilesPath().toStdString();
        // Best effort: a folder left behind is replaced by the next run.
        if (belvix::files::exists(folder)) (void)belvix::files::remove(folder);
    });
}

void TarvikRepairPSD_AppDelegate::windowWillClose() {
    // Nothing of this window is kept: the run is stopped, the save
    // abandoned, and the work folder goes as soon as they have ended (the
    // rest when the controller ends).
    stopWorkAndReleaseFolder();
    ui_->terminate();
}

void TarvikRepairPSD_AppDelegate::homeScreen(QObject* sender) {
    // The home button asks before anything is lost; the controller's own
    // returns (after an alert) do not.
    if (sender && !confirmLeaving(false)) return;
    closePreview();
    // A run or a save that still uses the work folder is stopped first; the
    // folder goes once it has returned.
    stopWorkAndReleaseFolder();
    setupInitialVariableState();
    initialUISetup();
    if (tabView) tabView->selectTabViewItemWithIdentifier(screen::kHome);
}

void TarvikRepairPSD_AppDelegate::postToMain(std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}
