// Saving the salvaged files: the free-space check, the copy, cancel and its
// undo, the closing alerts and the window's refusal to close meanwhile.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/ApplicationMain.h"
#include "app/SaveFolder.h"
#include "platform/Files.h"
#include "TestMain.h"
#include "TestSupport.h"

using namespace belvix::app;
using namespace belvix::app::test;

namespace {

QString sample() { return QStringLiteral(BELVIX_SAMPLES_DIR "/damaged-sample.psd"); }

// The usual start of a case. The && chain has to keep its order: the list is dereferenced after it
// is known to be set. A true result also promises at least one file, which callers rely on when
// they use files[0].
bool runToResults(AppUnderTest& app) {
    app.chooseFile(sample());
    app.c().repairFile(nullptr);
    return app.waitForScreen(screen::kResults) && app.waitForRun() && app.c().arrayFiles() &&
           !app.c().arrayFiles()->empty();
}

// The folder a save of the sample makes inside the folder chosen.
QString savedFolder(const QString& chosen, const QString& suffix = QString()) {
    // The suffix is for the numbered names a save falls back on when the plain one is taken, such
    // as "-2".
    return QDir(chosen).filePath(QStringLiteral("damaged-sample.psd.recovered") + suffix);
}

// The space the files take on a volume of allocation unit `unit`, with one
// unit for their folder.
uint64_t spaceOnVolume(const std::vector<belvix::FileRecord>& files, uint64_t unit) {
    // Starts with the unit for the folder. Each file is then rounded up to whole units: with a
    // unit of 4096, 5000 bytes give (5000 + 4095) / 4096 = 2 units, or 8192, and the total is
    // 12288. An empty file adds nothing. The unit must not be zero.
    uint64_t total = unit;
    for (const auto& record : files) {
        const uint64_t size = uint64_t(QFileInfo(QString::fromStdString(record.filePath)).size());
        total += (size + unit - 1) / unit * unit;
    }
    return total;
}

// Hidden files are listed too, so leftovers under a dotted name would be noticed. Folders are not
// listed, and a folder that does not exist gives an empty list. Sorting lets callers compare with
// a fixed list.
QStringList filesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

}  // namespace

class SavingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        useTestDataFolder();
        loadApplicationResources();
    }
    // Qt Test calls this after each test function and each data row, also after one that failed,
    // so the cleaning up does not depend on a case reaching its end.
    void cleanup() { removeTestDataFolder(); }

    void freeSpaceMustExceedTheTotal_data() {
        QTest::addColumn<qint64>("extra");
        QTest::addColumn<bool>("saves");
        // The comparison is strict: a volume with exactly the space needed is refused, and one
        // byte more is enough.
        QTest::newRow("free == total") << qint64(0) << false;
        QTest::newRow("free == total + 1") << qint64(1) << true;
    }
    void freeSpaceMustExceedTheTotal() {
        QFETCH(qint64, extra);
        QFETCH(bool, saves);
        AppUnderTest app;
        QVERIFY(runToResults(app));
        QTemporaryDir destination;
        const QString folder = destination.filePath(QStringLiteral("Repaired PSD Files"));
        QVERIFY(QDir().mkpath(folder));
        // Counted in the volume's allocation unit, as the files will take it.
        const uint64_t unit = belvix::files::allocationUnit(folder.toStdString());
        const uint64_t total = spaceOnVolume(*app.c().arrayFiles(), unit);
        // Keeps the two rows meaningful. If the check added up plain file sizes, "free == total"
        // would leave room to spare and the save would start; because the rounded total is larger,
        // that mistake shows.
        QVERIFY(total > app.c().totalFilesSize());
        QString askedAbout;
        // Stands in for the volume's real free space, which no test could set to the byte, and
        // notes which path it was asked about.
        app.c().setFreeSpaceQuery([&](const std::string& path) {
            askedAbout = QString::fromStdString(path);
            return total + uint64_t(extra);
        });
        // The answer is queued before the click because the scripted panel takes it during the
        // call. Without one, the panel counts as cancelled.
        app.ui.saveAnswers.push_back({kPanelOk, folder});
        QTest::mouseClick(app.layout.saveButton, Qt::LeftButton);
        QCOMPARE(app.ui.saveRequests.size(), 1);
        QCOMPARE(app.ui.saveRequests[0].startFolder, QDir::homePath());
        QCOMPARE(app.ui.saveRequests[0].prompt, QStringLiteral("Save"));
        QCOMPARE(app.ui.saveRequests[0].presetName, QStringLiteral("Repaired PSD Files"));
        QCOMPARE(askedAbout, folder);
        QVERIFY(QFileInfo(folder).isDir());  // made before the check, and it stays
        if (saves) {
            QVERIFY(app.ui.alerts.isEmpty());
            QVERIFY(app.waitForSave());
            // One saved file for each record, looked for in the folder made for the document and
            // not in the chosen folder itself.
            QCOMPARE(filesIn(savedFolder(folder)).size(), int(app.c().arrayFiles()->size()));
        } else {
            QCOMPARE(app.ui.alerts.size(), 1);
            QCOMPARE(app.ui.alerts[0].title, QStringLiteral("! Not enough free disk space"));
            QVERIFY(app.ui.alerts[0].text.startsWith(QStringLiteral(
                "The volume you have chosen to save data does not have enough free space to save the repaired file.")));
            // It says how much is needed, and where.
            QVERIFY(app.ui.alerts[0].text.contains(humanSize(total)));
            QVERIFY(app.ui.alerts[0].text.contains(folder));
            QCOMPARE(app.ui.alerts[0].buttons, kOkButton);
            // The refusal comes before the save starts: nothing is running, the results stay on
            // screen and the chosen folder is still empty, without even the document's own folder
            // in it.
            QVERIFY(!app.c().isSaveExecuting());
            QCOMPARE(app.screen(), screen::kResults);
            QVERIFY(QDir(folder).isEmpty());
        }
    }

    void savePanelCancelledChangesNothing() {
        AppUnderTest app;
        QVERIFY(runToResults(app));
        app.c().saveFile(nullptr);  // no answer queued: cancelled
        QCOMPARE(app.screen(), screen::kResults);
        QVERIFY(!app.c().isSaveExecuting());
        QVERIFY(app.ui.alerts.isEmpty());
    }

    void completedSaveCopiesEveryFileThenGoesHome() {
        AppUnderTest app;
        QVERIFY(runToResults(app));
        // A copy, because the count is needed again after the return to the home screen, when the
        // controller may no longer hold its list.
        const auto files = *app.c().arrayFiles();
        QTemporaryDir destination;
        const QString chosen = destination.filePath(QStringLiteral("nested/Repaired PSD Files"));
        // A folder of the document's name already there is never merged
        // into: the save makes the next free name.
        QVERIFY(QDir().mkpath(savedFolder(chosen)));
        // Carries the name of the first salvaged file, so a save that merged into this folder
        // would overwrite it. The contents are compared again after the save.
        const QString clash = QDir(savedFolder(chosen)).filePath(
            QFileInfo(QString::fromStdString(files[0].filePath)).fileName());
        QVERIFY(writeFile(clash, "older contents"));
        // The second name is taken as well, so trying a single alternative is not enough and the
        // search has to go on to "-3".
        QVERIFY(QDir().mkpath(savedFolder(chosen, "-2")));
        const QString folder = savedFolder(chosen, "-3");

        app.ui.saveAnswers.push_back({kPanelOk, chosen});
        app.c().saveFile(app.layout.saveButton);
        QVERIFY(app.waitForSave());
        QCOMPARE(app.screen(), screen::kSaving);
        // The copy has ended, but the save counts as running until the closing sheet is dismissed.
        // That keeps the saving screen up in the meantime.
        QVERIFY(app.c().isSaving());
        QVERIFY(app.layout.window->windowTitle().startsWith(QStringLiteral("damaged-sample.psd")));
        QCOMPARE(app.c().savePath().value_or(QString()), folder);
        QCOMPARE(app.c().saveDestinationPath->text(), folder);
        QCOMPARE(app.c().savingNotificationLabel->text(), QStringLiteral("Save Completed"));
        // The bar counts files, not bytes, so its maximum and its final value both equal the
        // number of records.
        QCOMPARE(app.c().saveProgressBar->maxValue(), double(files.size()));
        QCOMPARE(app.c().saveProgressBar->doubleValue(), double(files.size()));
        for (const auto& record : files) {
            const QString source = QString::fromStdString(record.filePath);
            const QString target = QDir(folder).filePath(QFileInfo(source).fileName());
            QCOMPARE(readAll(target), readAll(source));
        }
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("Saving Process completed."));
        QVERIFY(app.ui.sheets[0].informative.contains(folder));
        QVERIFY(!app.layout.cancelSavingButton->isEnabled());  // nothing left to cancel
        QCOMPARE(app.c().lastSavedFolder(), folder);
        QCOMPARE(readAll(clash), QByteArray("older contents"));
        // The empty folder that was already there has not been used either.
        QVERIFY(QDir(savedFolder(chosen, "-2")).isEmpty());
        QCOMPARE(app.ui.sheets[0].button, QStringLiteral("Ok"));
        QVERIFY(app.ui.sheets[0].hasIcon);
        // Saved: going home or quitting now loses nothing, so nothing is asked.
        QVERIFY(!app.c().hasUnsavedResults());

        // Dismissing the sheet is what finishes the save: the screen goes home, isSaving() turns
        // false and the work folder is deleted. The saved files must survive that, so they have to
        // be copies of their own.
        QVERIFY(app.ui.dismissSheet());
        QCOMPARE(app.screen(), screen::kHome);
        QVERIFY(!app.c().isSaving());
        QVERIFY(!QFileInfo::exists(app.c().repairedFilesPath()));
        QCOMPARE(filesIn(folder).size(), int(files.size()));  // the saved files stay
        // The home screen says where they went and opens the folder.
        QVERIFY(app.c().savedFolderArea->isVisible());
        QVERIFY(app.c().savedFolderLabel->text().contains(folder));
        QTest::mouseClick(app.layout.openFolderButton, Qt::LeftButton);
        QCOMPARE(app.ui.openedFiles, QStringList({folder}));
        app.ui.canOpenFiles = false;  // no file manager: said, with the folder
        QTest::mouseClick(app.layout.openFolderButton, Qt::LeftButton);
        // The completion sheet left the list when it was dismissed, so the one counted here is the
        // new message about the folder.
        QCOMPARE(app.ui.sheets.size(), 1);
        QVERIFY(app.ui.sheets[0].informative.contains(folder));
        // The next start still names it, while the folder is there.
        {
            AppUnderTest restarted;
            // isHidden() asks about the area's own flag. isVisible() would also be false when a
            // parent is not shown, and would say nothing about the remembered folder.
            QVERIFY(!restarted.c().savedFolderArea->isHidden());
            QVERIFY(restarted.c().savedFolderLabel->text().contains(folder));
        }
        // With the folder gone, the next controller must not offer to open it, although it was
        // remembered.
        QVERIFY(QDir(folder).removeRecursively());
        AppUnderTest afterRemoval;
        QVERIFY(afterRemoval.c().savedFolderArea->isHidden());
    }

    // Cancel before the first file, or after the last one but before the
    // completion has run: either way the save is undone, only what it wrote
    // is removed, and the window returns to the results with every file.
    void cancelledSaveReturnsToTheResults_data() {
        // The two extremes of a cancel: nothing copied yet, and everything copied but not yet
        // reported.
        QTest::addColumn<bool>("cancelFirst");
        QTest::newRow("cancel after the last file") << false;
        QTest::newRow("cancel before the first file") << true;
    }
    void cancelledSaveReturnsToTheResults() {
        QFETCH(bool, cancelFirst);
        AppUnderTest app;
        QVERIFY(runToResults(app));
        const auto files = *app.c().arrayFiles();
        const int count = int(files.size());
        QTemporaryDir destination;
        const QString chosen = destination.filePath(QStringLiteral("Repaired PSD Files"));
        QVERIFY(QDir().mkpath(chosen));
        // A file that was there before the save. The undo may remove what the save wrote, never
        // this.
        QVERIFY(writeFile(QDir(chosen).filePath("keep.txt"), "the user's own file"));
        // Raised before saveFile() is called, so the save must take notice of a cancel that is
        // already set and not clear it at the start. The progress bar then stays at 0.
        if (cancelFirst) app.c().cancelSaving(app.layout.cancelSavingButton);
        app.ui.saveAnswers.push_back({kPanelOk, chosen});
        app.c().saveFile(nullptr);
        // Let the copy run to its end without handling its reports yet.
        app.c().savingQueue().waitForDone();
        // waitForDone() blocks this thread, so the reports from the copy are still waiting in the
        // event queue. All files are on disk, yet the controller has not completed the save, and a
        // cancel clicked now must still win.
        if (!cancelFirst) {
            QCOMPARE(filesIn(savedFolder(chosen)).size(), count);
            QTest::mouseClick(app.layout.cancelSavingButton, Qt::LeftButton);
        }
        QVERIFY(app.waitForSave());
        QCOMPARE(app.screen(), screen::kSaving);
        // The bar is not wound back by the undo: it shows 0 when no file was copied and the full
        // count when the cancel came last.
        QCOMPARE(app.c().saveProgressBar->doubleValue(), cancelFirst ? 0.0 : double(count));
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("Saving process aborted."));
        QCOMPARE(app.ui.sheets[0].button, QStringLiteral("Ok"));
        QCOMPARE(app.c().savingNotificationLabel->text(), QStringLiteral("Saving cancelled"));  // not "in progress"
        QCOMPARE(filesIn(chosen), QStringList({"keep.txt"}));
        // filesIn() leaves folders out, so the removal of the save's own folder needs this
        // separate check.
        QVERIFY(!QFileInfo::exists(savedFolder(chosen)));
        QCOMPARE(readAll(QDir(chosen).filePath("keep.txt")), QByteArray("the user's own file"));
        // The window refuses to close while the sheet waits for its answer.
        QVERIFY(!app.layout.window->close());
        QVERIFY(app.ui.dismissSheet());
        QCOMPARE(app.screen(), screen::kResults);
        // The cancel must be cleared once the sheet is dismissed, or the second save below would
        // be aborted as well.
        QVERIFY(!app.c().savingAbort());
        QVERIFY(!app.c().isSaving());
        QCOMPARE(app.c().tableView->numberOfRows(), count);
        // The undo must not touch the sources, since the next save reads them again.
        for (const auto& record : files) QVERIFY(QFileInfo::exists(QString::fromStdString(record.filePath)));
        // And it can be saved again, elsewhere.
        QTemporaryDir elsewhere;
        app.ui.saveAnswers.push_back({kPanelOk, elsewhere.path()});
        app.c().saveFile(nullptr);
        QVERIFY(app.waitForSave());
        // Takes the last sheet, the one that belongs to the second save.
        QCOMPARE(app.ui.sheets.last().message, QStringLiteral("Saving Process completed."));
        QCOMPARE(filesIn(savedFolder(elsewhere.path())).size(), count);
    }

    void homeDuringSaveUndoesItQuietly() {
        AppUnderTest app;
        QVERIFY(runToResults(app));
        QTemporaryDir destination;
        const QString folder = destination.filePath(QStringLiteral("Repaired PSD Files"));
        app.ui.saveAnswers.push_back({kPanelOk, folder});
        app.c().saveFile(nullptr);
        // The files are copied but the reports are not handled yet, so for the controller the save
        // is still running when the home button is used.
        app.c().savingQueue().waitForDone();
        // The home button asks before it stops the save.
        app.c().homeScreen(app.layout.homeButton);
        // No answer was queued, which counts as "no": the question is asked once and the save goes
        // on. The second try, with a yes queued, goes home.
        QCOMPARE(app.ui.confirmations.size(), 1);
        QCOMPARE(app.ui.confirmations[0].title, QStringLiteral("Stop saving?"));
        QVERIFY(app.c().isSaveExecuting());
        app.ui.confirmAnswers.push_back(true);
        app.c().homeScreen(app.layout.homeButton);
        QCOMPARE(app.screen(), screen::kHome);
        // The copy has not been wound up yet: the work folder waits for it.
        QVERIFY(QFileInfo::exists(app.c().repairedFilesPath()));
        // Handles the waiting reports, and with them the undo. The work folder could not be
        // removed earlier because it holds the files being copied; now it goes, together with the
        // destination folder.
        QVERIFY(app.waitForSave());
        QCOMPARE(app.screen(), screen::kHome);
        // The user has already left the saving screen, so the end of the cancelled save is not
        // announced.
        QVERIFY(app.ui.sheets.isEmpty());
        QVERIFY(!QFileInfo::exists(savedFolder(folder)));
        QVERIFY(!QFileInfo::exists(app.c().repairedFilesPath()));
    }

    void copiesInChunksWhateverTheSize_data() {
        QTest::addColumn<int>("size");
        // The sizes lie around 1024 bytes: nothing at all, exactly 1024, one byte over, and 5000,
        // which is four times 1024 and a remainder of 904. A loop that loses a short last piece or
        // mishandles an empty file fails one of them.
        QTest::newRow("empty") << 0;
        QTest::newRow("one chunk") << 1024;
        QTest::newRow("a chunk and a byte") << 1025;
        QTest::newRow("several chunks") << 5000;
    }
    void copiesInChunksWhateverTheSize() {
        QFETCH(int, size);
        QTemporaryDir dir;
        QByteArray bytes(size, '\0');
        // The pattern 3, 10, 17 and so on repeats after 256 bytes, so neighbouring bytes differ
        // and a lost or shifted byte shows in the comparison.
        for (int i = 0; i < size; ++i) bytes[i] = char(i * 7 + 3);
        const QString source = dir.filePath("source.bin");
        QVERIFY(writeFile(source, bytes));
        // No window is loaded: the copy needs nothing but its two paths, the target first and the
        // source second.
        TarvikRepairPSD_AppDelegate controller;
        controller.saveFileAtPath_fromPath(dir.filePath("target.bin"), source);
        QCOMPARE(readAll(dir.filePath("target.bin")), bytes);
        // A file is never copied onto itself.
        controller.saveFileAtPath_fromPath(source, source);
        // Opening the target for writing empties it, so a copy onto itself would destroy the data
        // before reading it.
        QCOMPARE(readAll(source), bytes);
    }

    void aFolderThatCannotBeMadeIsSaidAtOnce() {
        AppUnderTest app;
        QVERIFY(runToResults(app));
        QTemporaryDir destination;
        // A plain file in the middle of the path makes the folder impossible to create for any
        // user, even one whom permissions would not stop.
        QVERIFY(writeFile(destination.filePath("plain file"), "x"));
        const QString folder = destination.filePath("plain file/Repaired PSD Files");  // under a file
        app.ui.saveAnswers.push_back({kPanelOk, folder});
        app.c().saveFile(nullptr);
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, QStringLiteral("Could Not Save"));
        QVERIFY(app.ui.alerts[0].text.contains(folder));
        QVERIFY(app.ui.alerts[0].text.contains(QStringLiteral("Not a directory")));  // the system's reason
        // Everything is checked right after the call, with no waiting: the failure is told in an
        // alert before a copy starts, not in a sheet at the end.
        QVERIFY(!app.c().isSaveExecuting());
        QCOMPARE(app.screen(), screen::kResults);
        QVERIFY(app.ui.sheets.isEmpty());
    }

    void aMissingSalvagedFileFailsTheSaveAndSaysWhy() {
        QTemporaryDir dir;
        // Real contents for the first record, so the save has written something by the time it
        // fails and the undo has something to remove.
        QVERIFY(writeFile(dir.filePath("present.psd"), QByteArray(3000, 'p')));
        AppUnderTest app;
        // Made by hand in place of a repair run. The second record names a file that was never
        // created. Size and screen are set by hand too, since no run has done it.
        app.c().setArrayFiles(std::vector<belvix::FileRecord>{
            {"1", "present", "2", dir.filePath("present.psd").toStdString(), "", ""},
            {"2", "gone", "0", dir.filePath("gone.psd").toStdString(), "", ""},
        });
        app.c().setTotalFilesSize(3000);
        app.c().tabView->selectTabViewItemWithIdentifier(screen::kResults);
        const QString chosen = dir.filePath("out");
        app.ui.saveAnswers.push_back({kPanelOk, chosen});
        app.c().saveFile(nullptr);
        QVERIFY(app.waitForSave());
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("The salvaged files could not be saved."));
        // The message has to name the file that failed, not just report that the save did.
        QVERIFY(app.ui.sheets[0].informative.contains(QStringLiteral("\"gone.psd\" could not be written")));
        QVERIFY(app.ui.sheets[0].informative.contains(QStringLiteral("missing")));
        // What it wrote is gone; the salvaged file that was there stays.
        QVERIFY(QDir(chosen).isEmpty());
        QCOMPARE(readAll(dir.filePath("present.psd")), QByteArray(3000, 'p'));
        QVERIFY(app.ui.dismissSheet());
        QCOMPARE(app.screen(), screen::kResults);
        // Both records are still listed, the missing one included: a failed save does not thin out
        // the results.
        QCOMPARE(app.c().tableView->numberOfRows(), 2);
    }

    void emptyListStillCompletes() {
        AppUnderTest app;
        // The list is set but empty, which is different from no list at all. There is nothing to
        // copy, so the completion cannot depend on the report of a last file.
        app.c().setArrayFiles(std::vector<belvix::FileRecord>{});
        app.c().setTotalFilesSize(0);
        app.c().tabView->selectTabViewItemWithIdentifier(screen::kResults);
        QTemporaryDir destination;
        const QString folder = destination.filePath("empty save");
        app.ui.saveAnswers.push_back({kPanelOk, folder});
        app.c().saveFile(nullptr);
        QVERIFY(app.waitForSave());
        // No document was chosen in this case, so the folder takes a general name in place of the
        // document's. It is made although nothing goes into it.
        QVERIFY(QFileInfo(QDir(folder).filePath("Repaired PSD Files.recovered")).isDir());
        QCOMPARE(app.c().saveProgressBar->maxValue(), 0.0);
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("Saving Process completed."));
    }
};

BELVIX_QTEST_MAIN(SavingTest)
#include "SavingTest.moc"
