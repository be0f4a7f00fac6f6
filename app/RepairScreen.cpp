// Choosing the damaged document, starting the run on a background thread,
// the reactions to the engine's notifications, the failure alert and the
// stop request with its confirmation.
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <type_traits>

#include "app/DocumentCheck.h"
#include "app/HoverButton.h"
#include "app/Identifiers.h"
#include "app/SaveFolder.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/UiServices.h"
#include "app/Widgets.h"
#include "engine/LayerThreads.h"

using namespace belvix::app;

namespace {

// One run: its own notification centre and the engine posting to it. The
// run's thread holds it until the run returns.
struct RunContext {
    RunContext() { engine.setThreads(belvix::defaultLayerThreads(1)); }
    belvix::NotificationCenter center;
    belvix::Repair engine{center};
};

}  // namespace

void TarvikRepairPSD_AppDelegate::selectCorruptFile(QObject*) {
    OpenPanelRequest request;
    // The folder of the last document chosen, as long as it is still there.
    const QString last = QSettings().value(QLatin1String(kLastOpenFolderKey)).toString();
    request.startFolder = !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
    request.allowedFileTypes = {QStringLiteral("psd"), QStringLiteral("pdd"), QStringLiteral("psb")};
    ui_->beginOpenPanel(window(), request, [this](int response, const QString& path) {
        if (response != kPanelOk) return;
        QSettings().setValue(QLatin1String(kLastOpenFolderKey), QFileInfo(path).absolutePath());
        chooseDocument(path);
    });
}

bool TarvikRepairPSD_AppDelegate::chooseDocument(const QString& path) {
    // Checked at once, so that the user learns why a file cannot be repaired
    // before pressing Repair; a refused file does not replace the choice.
    const QString problem = documentProblem(path);
    if (!problem.isEmpty()) {
        ui_->runAlert(QStringLiteral("Invalid File"), invalidFileText(problem));
        return false;
    }
    setCorruptFilePath(path);
    if (filePathTextField) filePathTextField->setText(path);
    return true;
}

void TarvikRepairPSD_AppDelegate::openDocument(const QString& path) {
    if (isRepairing() || isSaving() || (tabView && tabView->identifierOfSelectedItem() != screen::kHome)) return;
    chooseDocument(QFileInfo(path).absoluteFilePath());
}

QString TarvikRepairPSD_AppDelegate::invalidFileText(const QString& problem) {
    return problem + QStringLiteral("\n\nPlease select another file to repair");
}

void TarvikRepairPSD_AppDelegate::repairFile(QObject*) {
    const std::optional<QString> document = corruptFilePath();
    if (!document) {
        ui_->runAlert(QStringLiteral("No File Selected"), QStringLiteral("Please select a file to repair"));
        return;
    }
    // An earlier run (or a save) still working in the work folder: the request
    // waits until it has returned.
    if (!work_.isIdle()) {
        work_.requestWhenIdle([this] { repairFile(nullptr); });
        return;
    }

    auto context = std::make_shared<RunContext>();
    const uint64_t serial = work_.newRun();
    std::shared_ptr<belvix::Repair> engine(context, &context->engine);
    setRepair(engine);

    if (!engine->isFileValidAtPath(document->toStdString())) {
        // The file changed (or went) after it was chosen.
        QString problem = documentProblem(*document);
        if (problem.isEmpty()) problem = QStringLiteral("The file is not a Photoshop document this program can read.");
        ui_->runAlert(QStringLiteral("Invalid File"), invalidFileText(problem));
        return;
    }

    if (sourcePathTextField) sourcePathTextField->setText(QStringLiteral("Source Path: %1").arg(*document));
    // The document's name in the window title and on the results page.
    const QString name = QFileInfo(*document).fileName();
    if (window()) window()->setWindowTitle(QStringLiteral("%1 \u2014 Belvix PSD Repair").arg(name));
    if (resultsTitleLabel) resultsTitleLabel->setText(QStringLiteral("Salvaged from %1").arg(name));
    if (tabView) tabView->selectTabViewItemWithIdentifier(screen::kRepair);

    context->center.addObserver(belvix::kRepairNotification, [this, serial](const belvix::Payload& payload) {
        updateProgress(RepairNotification{payload, serial});
    });
    if (engineSetup_) engineSetup_(context->engine);

    // The engine re-creates the work folder itself, but not its parent. A
    // parent that cannot be made shows as the run's abort: the engine
    // cannot create the folder in it.
    const QString folder = repairedFilesPath();
    (void)belvix::files::createDirectory(belvix::paths::parent(folder.toStdString()), true, 0700);

    work_.startRun(engine, [this, engine, path = document->toStdString(), folder = folder.toStdString()] {
        setIsRepairing(true);
        engine->repairFileAtPath_andSaveAtPath(path, folder);
    });
}

void TarvikRepairPSD_AppDelegate::runTaskReturned(bool endedWithoutWord) {
    // A run that ends without a word (the document changed after its header
    // was checked) would leave the window on the repair screen for good: it
    // counts as a run that could not repair the file.
    if (endedWithoutWord) {
        setIsRepairing(false);
        couldNotRepair();
    }
}

void TarvikRepairPSD_AppDelegate::updateProgress(const RepairNotification& notification) {
    postToMain([this, notification] { handleNotification(notification); });
}

void TarvikRepairPSD_AppDelegate::handleNotification(const RepairNotification& notification) {
    // Reports of a run the window has already left (stopped, or gone home)
    // are dropped.
    if (!work_.isCurrentRun(notification.run)) return;
    std::visit(
        [this](const auto& info) {
            using Kind = std::decay_t<decltype(info)>;
            if constexpr (std::is_same_v<Kind, belvix::ProgressPayload>) {
                if (notificationTextField) notificationTextField->setText(QString::fromStdString(info.status));
                if (repairProgressBar) repairProgressBar->setDoubleValue(info.progress);
            } else if constexpr (std::is_same_v<Kind, belvix::AbortPayload>) {
                work_.noteCurrentRunEnded();
                setIsRepairing(false);
                couldNotRepair();
            } else {
                work_.noteCurrentRunEnded();
                setArrayFiles(info.files);
                if (tableView) tableView->reloadData();
                setIsRepairing(false);
                setTotalFilesSize(info.totalFilesSize);
                showResults(info.files);
                if (tabView) tabView->selectTabViewItemWithIdentifier(screen::kResults);
            }
        },
        notification.userInfo);
}

void TarvikRepairPSD_AppDelegate::showResults(const RecordList& files) {
    // An empty list is no success: it is said in words, with the reason, and
    // nothing is offered to save.
    const bool nothing = files.empty();
    if (resultsTableArea) resultsTableArea->setVisible(!nothing);
    if (resultsActions) resultsActions->setVisible(!nothing);
    // How to look at the files and save them, only where there are some.
    if (resultsTitleLabel && resultsTitleLabel->parentWidget())
        if (auto* hint = resultsTitleLabel->parentWidget()->findChild<QLabel*>(QStringLiteral("pageSubtitle")))
            hint->setVisible(!nothing);
    if (!resultsMessageLabel) return;
    resultsMessageLabel->setVisible(nothing);
    if (!nothing) return;
    const auto engine = repair();
    const qint64 size = engine ? engine->fileSize : 0;
    QString reason;
    if (size <= 26)
        reason = QStringLiteral("The document ends right after its header: it holds no image data at all.");
    else
        reason = QStringLiteral("No thumbnail, no layer and no flattened image could be found in this document "
                                "(%1): it may have been cut short or overwritten.")
                     .arg(humanSize(uint64_t(size)));
    resultsMessageLabel->setText(QStringLiteral("<b>Nothing could be salvaged from this document</b><br>%1")
                                     .arg(reason.toHtmlEscaped()));
}

void TarvikRepairPSD_AppDelegate::couldNotRepair() {
    // The engine stops only when its work disk is full: say which disk, and
    // how much it was short of.
    QString why;
    if (const auto engine = repair()) {
        why = QStringLiteral("The disk that holds the work folder (%1) is full: the repair had to write %2 more "
                             "and only %3 were free there. Free some space on it and repair the document again.")
                  .arg(QFileInfo(repairedFilesPath()).absolutePath(), humanSize(engine->refusedBytes),
                       humanSize(engine->freeSpace));
    }
    ui_->beginSheetAlert(window(), QStringLiteral("File Couldn't Repaired."), why, QStringLiteral("OK"),
                         imageNamed(QStringLiteral("info_64")), [this] { homeScreen(nullptr); });
}

void TarvikRepairPSD_AppDelegate::abortRepair(QObject*) {
    if (const auto engine = repair()) engine->setPauseRepair(true);
    if (QDialog* confirm = abortRepairWindow()) {
        confirm->setWindowModality(Qt::ApplicationModal);
        confirm->show();
        confirm->raise();
        confirm->activateWindow();
        // Return and Space answer the button with the focus: it goes to the
        // one that keeps the run, so that a key pressed by habit discards
        // nothing.
        for (QPushButton* button : confirm->findChildren<QPushButton*>())
            if (button->isDefault()) button->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void TarvikRepairPSD_AppDelegate::abortRepairOk(QObject*) {
    if (const auto engine = repair()) {
        engine->setStopflag(true);
        engine->setPauseRepair(false);
    }
    if (QDialog* confirm = abortRepairWindow()) confirm->hide();
    homeScreen(nullptr);
}

void TarvikRepairPSD_AppDelegate::abortRepairCancel(QObject*) {
    if (const auto engine = repair()) engine->setPauseRepair(false);
    if (QDialog* confirm = abortRepairWindow()) confirm->hide();
}
