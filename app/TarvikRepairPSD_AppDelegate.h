// The window controller: the application's and the main window's delegate,
// the observer of the repair engine's notifications and the data source of
// the results table. It keeps the current repair and the current save (their
// threads and states are in BackgroundWork) and switches the window between its four screens (home,
// repair, results and saving; see Identifiers.h).
#pragma once

#include <QDialog>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/BackgroundWork.h"
#include "engine/Repair.h"
#include "platform/Files.h"
#include "platform/Notifications.h"

class QLabel;
class QLineEdit;

namespace belvix::app {
class ProgressIndicator;
class ResultsTableView;
class TabView;
class UiServices;
class UpdateCheck;
struct UpdateOutcome;
class WorkFolder;
}  // namespace belvix::app

// A value read and written as a whole under its own lock, so that a reader
// on another thread never sees half of a write.
template <typename T>
class AtomicProperty {
public:
    explicit AtomicProperty(T value = T()) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

// One notification of a run, as the controller receives it: the engine's
// user information and the run that posted it.
struct RepairNotification {
    belvix::Payload userInfo;
    uint64_t run = 0;
};

// Settings kept between runs of the program.
inline constexpr const char* kLastOpenFolderKey = "dialogs/lastOpenFolder";
inline constexpr const char* kLastSaveFolderKey = "dialogs/lastSaveFolder";
// The folder the last completed save made, named on the home screen.
inline constexpr const char* kLastSavedResultsKey = "saving/lastSavedResults";

class TarvikRepairPSD_AppDelegate : public QObject {
    Q_OBJECT
public:
    using RecordList = std::vector<belvix::FileRecord>;

    explicit TarvikRepairPSD_AppDelegate(QObject* parent = nullptr);
    ~TarvikRepairPSD_AppDelegate() override;

    // --- window elements, set by the window layout before awakeFromNib ------
    belvix::app::TabView* tabView = nullptr;
    QLineEdit* filePathTextField = nullptr;
    QLabel* sourcePathTextField = nullptr;
    QLabel* notificationTextField = nullptr;
    belvix::app::ProgressIndicator* repairProgressBar = nullptr;
    belvix::app::ResultsTableView* tableView = nullptr;
    QLabel* saveDestinationPath = nullptr;
    QLabel* savingNotificationLabel = nullptr;
    belvix::app::ProgressIndicator* saveProgressBar = nullptr;
    // Results screen: the text shown instead of the table when nothing was
    // salvaged, and the table with the buttons that act on its rows.
    QLabel* resultsMessageLabel = nullptr;
    QWidget* resultsTableArea = nullptr;
    QWidget* resultsActions = nullptr;
    QLabel* resultsTitleLabel = nullptr;  // names the document
    QWidget* cancelSavingControl = nullptr;  // saving screen: offered only while copying
    // Home screen: where the last save went, with its Open Folder button.
    QWidget* savedFolderArea = nullptr;
    QLabel* savedFolderLabel = nullptr;

    QWidget* window() const { return window_; }
    void setWindow(QWidget* window) { window_ = window; }
    QWidget* imageViewWindow() const { return imageViewWindow_; }
    void setImageViewWindow(QWidget* window) { imageViewWindow_ = window; }
    QDialog* abortRepairWindow() const { return abortRepairWindow_; }
    void setAbortRepairWindow(QDialog* window) { abortRepairWindow_ = window; }

    // --- state ----------------------------------------------------------------
    std::optional<QString> corruptFilePath() const { return corruptFilePath_.get(); }
    void setCorruptFilePath(std::optional<QString> path) { corruptFilePath_.set(std::move(path)); }
    QString repairedFilesPath() const { return repairedFilesPath_.get(); }
    void setRepairedFilesPath(const QString& path) { repairedFilesPath_.set(path); }
    std::shared_ptr<belvix::Repair> repair() const { return repair_.get(); }
    void setRepair(std::shared_ptr<belvix::Repair> engine) { repair_.set(std::move(engine)); }
    bool isRepairing() const { return work_.isRepairing(); }
    void setIsRepairing(bool value) { work_.setIsRepairing(value); }
    bool isSaving() const { return work_.isSaving(); }
    void setIsSaving(bool value) { work_.setIsSaving(value); }
    bool savingAbort() const { return work_.savingAbort(); }
    void setSavingAbort(bool value) { work_.setSavingAbort(value); }
    uint64_t totalFilesSize() const { return totalFilesSize_.load(); }
    void setTotalFilesSize(uint64_t value) { totalFilesSize_.store(value); }
    std::optional<RecordList> arrayFiles() const { return arrayFiles_.get(); }
    void setArrayFiles(std::optional<RecordList> files) { arrayFiles_.set(std::move(files)); }
    std::optional<QString> savePath() const { return savePath_.get(); }
    void setSavePath(std::optional<QString> path) { savePath_.set(std::move(path)); }

    // --- start-up, shutdown and the home screen ------------------------------
    void setupInitialVariableState();
    void initialUISetup();
    QString getRepairedFilesPath() const;
    // The application's data folder, which holds every window's work folder.
    static QString applicationDataFolder();
    // A result record's kind as the table shows it ("Layer", "Mask", ...).
    static QString kindInWords(const std::string& kind);
    void awakeFromNib();
    void applicationDidFinishLaunching();
    bool windowShouldClose(QWidget* window);
    void windowWillClose();

    // --- actions (each takes the sending control, which may be none) ---------
    void selectCorruptFile(QObject* sender);
    void repairFile(QObject* sender);
    // Takes `path` as the document to repair (from the open panel, the
    // command line or a drop) once it passes the check; false, after an
    // alert naming the cause, when it does not.
    bool chooseDocument(const QString& path);
    static QString invalidFileText(const QString& problem);
    // A document handed over from outside (command line, drop): taken when
    // the window is on the home screen and nothing runs.
    void openDocument(const QString& path);
    void abortRepair(QObject* sender);
    void abortRepairOk(QObject* sender);
    void abortRepairCancel(QObject* sender);
    void previewImage(QObject* sender);
    void doubleClicked(QObject* sender);
    void saveFile(QObject* sender);
    // Saves only the rows selected in the results table.
    void saveSelected(QObject* sender);
    // Shows the folder of the last completed save in the file manager.
    void openSavedFolder(QObject* sender);
    void cancelSaving(QObject* sender);
    void homeScreen(QObject* sender);
    void help(QObject* sender);
    void checkForUpdate(QObject* sender);

    // --- repair screen ----------------------------------------------------------
    // Observer of the engine's notification; runs on the run's thread and only
    // forwards to the main thread.
    void updateProgress(const RepairNotification& notification);
    void couldNotRepair();

    // --- results table and preview --------------------------------------------
    int numberOfRowsInTableView(belvix::app::ResultsTableView* table) const;
    std::optional<QString> tableView_objectValueForTableColumn_row(belvix::app::ResultsTableView* table,
                                                                   const QString& columnIdentifier, int row) const;
    void previewWithDictionary(const belvix::FileRecord& record);
    // The next (1) or previous (-1) file of the list in the preview.
    void previewAnother(int step);
    // Hides the preview and lets go of its file.
    void closePreview();
    // What the preview shows of a result file.
    QImage previewImageOf(const belvix::FileRecord& record) const;

    // --- saving -------------------------------------------------------------------
    using SaveJob = belvix::app::SaveJob;
    void saveFileAtPath_fromFileArray(const QString& folder, const RecordList& files,
                                      const std::shared_ptr<SaveJob>& job = nullptr);
    void saveFileAtPath_fromPath(const QString& target, const QString& source,
                                 const std::shared_ptr<SaveJob>& job = nullptr);

    // --- help and update check ----------------------------------------------------
    bool checkUpdate();

    // --- what the controller is built on ----------------------------------------
    // The panels and alerts (not owned; none restores the Qt dialogs).
    void setUiServices(belvix::app::UiServices* services);
    belvix::app::UiServices& uiServices() const { return *ui_; }
    // Called with every new engine before its run starts.
    void setEngineSetup(std::function<void(belvix::Repair&)> setup) { engineSetup_ = std::move(setup); }
    // Free space of the save destination's volume.
    void setFreeSpaceQuery(belvix::FreeSpaceQuery query) { freeSpaceQuery_ = std::move(query); }
    void setAppConfig(belvix::app::AppConfig config) { config_ = std::move(config); }
    const belvix::app::AppConfig& appConfig() const { return config_; }
    // Timeout of the update check's download.
    void setUpdateTimeoutMs(int ms) { updateTimeoutMs_ = ms; }

    // True from the start of a run until its thread has returned (a stopped run
    // keeps executing for a moment after the window has gone home).
    bool isRunExecuting() const { return work_.isRunExecuting(); }
    // True from the start of a save's copy until its completion has run.
    bool isSaveExecuting() const { return work_.isSaveExecuting(); }
    bool isCheckingForUpdate() const { return updateCheck_ != nullptr; }
    // Results that would be lost by going home or quitting: some were
    // salvaged and no save of them has completed.
    bool hasUnsavedResults() const;
    // The folder the last completed save made; empty before one.
    QString lastSavedFolder() const { return lastSavedFolder_; }
    // The background queue the copying of a save runs on.
    QThreadPool& savingQueue() { return work_.savingQueue(); }

signals:
    // The background run has returned (main thread).
    void runReturned();
    // A save's end has been handled (main thread).
    void saveReturned();
    // The update check has begun fetching, and has ended (its alert, if any, follows).
    void updateCheckStarted();
    void updateCheckEnded();

private:
    void handleNotification(const RepairNotification& notification);
    // The run's thread has returned; see BackgroundWork::runEnded.
    void runTaskReturned(bool endedWithoutWord);
    // A save's copy has returned: its outcome is said, or it is undone.
    void saveTaskFinished(const std::shared_ptr<SaveJob>& job);
    void stopWorkAndReleaseFolder();
    // Says that `what` could not be opened for want of a program, and where
    // `path` is.
    void tellNothingOpens(const QString& what, const QString& path);
    void startSave(const QString& folder, const RecordList& files, bool everything);
    void returnToResults();
    void requestSave(const RecordList& files, bool everything);
    // Asks before a run is stopped or results are discarded; true when the
    // user agrees (or nothing would be lost). `quitting`: the window closes.
    bool confirmLeaving(bool quitting);
    void showResults(const RecordList& files);
    void postToMain(std::function<void()> task);
    void updateCheckFinished(const belvix::app::UpdateOutcome& outcome);

    QPointer<QWidget> window_;
    QPointer<QWidget> imageViewWindow_;
    QPointer<QDialog> abortRepairWindow_;

    AtomicProperty<std::optional<QString>> corruptFilePath_;
    AtomicProperty<QString> repairedFilesPath_;
    AtomicProperty<std::shared_ptr<belvix::Repair>> repair_;
    std::atomic<uint64_t> totalFilesSize_{0};
    AtomicProperty<std::optional<RecordList>> arrayFiles_;
    AtomicProperty<std::optional<QString>> savePath_;

    // The run and the save with their bookkeeping; the current run is the
    // run of `repair`.
    belvix::app::BackgroundWork work_;
    QString lastSavedFolder_;    // where the last completed save went
    bool resultsSaved_ = false;  // the current results have been saved
    std::set<std::string> savedFiles_;  // of the current results, those saved by a selection
    // How many of the current results no save has copied yet.
    int unsavedCount() const;
    int previewRow_ = -1;        // the record the preview shows

    std::unique_ptr<belvix::app::UiServices> ownUi_;
    belvix::app::UiServices* ui_ = nullptr;
    std::function<void(belvix::Repair&)> engineSetup_;
    belvix::FreeSpaceQuery freeSpaceQuery_;
    belvix::app::AppConfig config_;
    int updateTimeoutMs_ = 10000;
    std::unique_ptr<belvix::app::WorkFolder> workFolder_;
    std::unique_ptr<belvix::app::UpdateCheck> updateCheck_;  // the check under way
    bool updateAsked_ = false;  // the user pressed the button for it
    QString updateServer_;
};
