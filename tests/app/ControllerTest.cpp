// The controller on its real window: screens, the repair road, stop, close,
// results, preview and hover images. Panels and alerts are answered through
// ScriptedUi; the engine is held at a write by RunGate where a test needs the
// run to be under way.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "app/ApplicationMain.h"
#include "app/HoverButton.h"
#include "app/PreviewFacts.h"
#include "app/SaveFolder.h"
#include "app/WorkFolder.h"
#include "TestMain.h"
#include "TestSupport.h"

using namespace belvix::app;
using namespace belvix::app::test;

namespace {

// The macro is a string literal, joined to the file name at compile time.
QString sample() { return QStringLiteral(BELVIX_SAMPLES_DIR "/damaged-sample.psd"); }

// The result list of the sample as the engine itself gives it.
belvix::CompletionPayload engineResultsFor(const QString& document, const QString& folder) {
    // A centre of its own keeps this run's reports apart from those of any window under test, and
    // the observer goes away with it.
    belvix::NotificationCenter center;
    belvix::CompletionPayload result;
    // Progress and abort payloads are passed over. If no completion is posted, the result stays
    // empty, which the caller has to check before comparing with it.
    center.addObserver(belvix::kRepairNotification, [&](const belvix::Payload& payload) {
        if (auto done = std::get_if<belvix::CompletionPayload>(&payload)) result = *done;
    });
    belvix::Repair engine(center);
    // The result is returned right after this call, so the helper relies on the completion being
    // posted before the engine returns.
    engine.repairFileAtPath_andSaveAtPath(document.toStdString(), folder.toStdString());
    return result;
}

// Starts a repair of the sample that `gate` holds at its first write; true
// once it is held there.
bool startHeldRun(AppUnderTest& app, RunGate& gate) {
    // The gate has to be in place before the repair starts, or the run could get past its first
    // write unheld.
    gate.install(app.c());
    app.chooseFile(sample());
    app.c().repairFile(nullptr);
    return gate.waitUntilHeld();
}

// A file of `contents` at `path`: "/" a folder, "-" nothing there.
bool makeCandidate(const QString& path, const QByteArray& contents) {
    if (contents == "/") return QDir().mkpath(path);
    // "-" counts as success without touching the disk, so a caller can verify one result for every
    // kind of candidate.
    return contents == "-" || writeFile(path, contents);
}

// Repair pressed with no document taken: the alert asks for one, and no
// engine is made.
void expectRepairAsksForAFile(AppUnderTest& app) {
    // The alert list must be empty on entry, because exactly one alert is expected afterwards. A
    // failed comparison leaves only this helper; the calling test goes on to its next statement.
    QTest::mouseClick(app.layout.repairButton, Qt::LeftButton);
    QCOMPARE(app.ui.alerts.size(), 1);
    QCOMPARE(app.ui.alerts[0].title, QStringLiteral("No File Selected"));
    QCOMPARE(app.ui.alerts[0].text, QStringLiteral("Please select a file to repair"));
    QCOMPARE(app.ui.alerts[0].buttons, kOkButton);
    QCOMPARE(app.screen(), screen::kHome);
    QVERIFY(!app.c().repair());  // no engine without a choice
    QVERIFY(!app.c().isRunExecuting());
}

}  // namespace

// Qt Test runs the private slots in the order of declaration and calls a test once per row where a
// matching _data slot exists. The tests build their own AppUnderTest, so a screen, an alert list
// or a queued answer does not carry over to the next one.
class ControllerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Runs once, ahead of the first test, so the data folder is settled before any window
        // makes its private folder.
        useTestDataFolder();
        loadApplicationResources();
    }
    // Runs after each test function and each data row, when the test's local windows have already
    // been destroyed.
    void cleanup() { removeTestDataFolder(); }

    void startsOnHomeWithEverythingReset() {
        AppUnderTest app;
        QCOMPARE(app.screen(), screen::kHome);
        QCOMPARE(app.c().tableView->numberOfRows(), 0);
        QCOMPARE(app.c().filePathTextField->text(), QString());
        QVERIFY(!app.c().isRepairing());
        QVERIFY(!app.c().isSaving());
        QVERIFY(!app.c().corruptFilePath());
        QVERIFY(!app.c().repair());
        // The work folder lies in a private folder of this window's own,
        // inside the application's data folder.
        const QString expected = app.c().repairedFilesPath();
        QCOMPARE(QFileInfo(expected).fileName(), QStringLiteral(".recovered files"));
        // The path reads <data>/sessions/<own>/.recovered files, so one step up gives the window's
        // own folder and a second one the sessions folder.
        const QString own = QFileInfo(expected).absolutePath();
        QCOMPARE(QFileInfo(own).absolutePath(),
                 QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                     .filePath(QStringLiteral("sessions")));
        QVERIFY(QFileInfo(own).isDir());
        // The lock stands beside the private folder, not in it: the same path with ".lock" added.
        // Both exist from the start, while the work folder inside is made only by a run.
        QVERIFY(QFileInfo::exists(own + QStringLiteral(".lock")));
        // Going home with no work folder on disk changes nothing and keeps the path.
        app.c().homeScreen(nullptr);
        QCOMPARE(app.c().repairedFilesPath(), expected);
        QVERIFY(!QFileInfo::exists(expected));
    }

    void twoWindowsWorkInSeparateFolders() {
        QTemporaryDir dir;
        const QString second = dir.filePath(QStringLiteral("second.psd"));
        QVERIFY(QFile::copy(QStringLiteral(BELVIX_SAMPLES_DIR "/original-sample.psd"), second));
        // Held by pointer so that this window can be destroyed in mid-test while the other one
        // lives on.
        auto first = std::make_unique<AppUnderTest>();
        AppUnderTest other;
        QVERIFY(first->c().repairedFilesPath() != other.c().repairedFilesPath());
        for (AppUnderTest* app : {first.get(), &other}) {
            // The keyword is needed because the function stat() hides the type of the same name.
            struct stat info {};
            QCOMPARE(::stat(QFileInfo(app->c().repairedFilesPath()).absolutePath().toLocal8Bit().constData(), &info), 0);
            // The mask drops the file type bits and leaves the permissions: 0700 gives the owner
            // everything and nobody else anything.
            QCOMPARE(info.st_mode & 0777, 0700u);
        }
        first->chooseFile(sample());
        first->c().repairFile(nullptr);
        // The files are read and compared byte by byte below, so the end of the run is awaited as
        // well as the screen.
        QVERIFY(first->waitForScreen(screen::kResults) && first->waitForRun());
        // A copy of the records, so the comparison does not depend on what the controller does
        // with its own list later.
        const auto firstFiles = *first->c().arrayFiles();
        QList<QByteArray> firstBytes;
        for (const auto& record : firstFiles) firstBytes << readAll(QString::fromStdString(record.filePath));

        // A repair in the other window neither replaces nor removes them.
        other.chooseFile(second);
        other.c().repairFile(nullptr);
        QVERIFY(other.waitForScreen(screen::kResults) && other.waitForRun());
        for (int i = 0; i < int(firstFiles.size()); ++i)
            QCOMPARE(readAll(QString::fromStdString(firstFiles[size_t(i)].filePath)), firstBytes[i]);
        // Without a sender, going home asks nothing: no answer is queued here and the folder is
        // gone all the same. With the home button as sender the controller asks first.
        other.c().homeScreen(nullptr);
        QVERIFY(!QFileInfo::exists(other.c().repairedFilesPath()));
        for (const auto& record : firstFiles) QVERIFY(QFileInfo::exists(QString::fromStdString(record.filePath)));

        // A window that ends takes its private folder with it, and only that.
        const QString firstOwn = QFileInfo(first->c().repairedFilesPath()).absolutePath();
        // Destroying the window is the event under test; its folder path was taken beforehand
        // because the controller is gone afterwards.
        first.reset();
        QVERIFY(!QFileInfo::exists(firstOwn));
        QVERIFY(!QFileInfo::exists(firstOwn + QStringLiteral(".lock")));
        QVERIFY(QFileInfo(QFileInfo(other.c().repairedFilesPath()).absolutePath()).isDir());
    }

    void aNewWindowRemovesOnlyFoldersOfEndedProcesses() {
        const QString data = TarvikRepairPSD_AppDelegate::applicationDataFolder();
        const QString sessions = WorkFolder::sessionsFolder(data);
        QVERIFY(QDir().mkpath(sessions));
        // A process that has ended: its lock names a pid that no longer runs.
        QProcess ended;
        ended.start(QStringLiteral("/bin/true"));
        // Waiting also reaps the child, so its pid no longer belongs to a process.
        QVERIFY(ended.waitForFinished());
        // QProcess answers 0 once its process has ended; the fixed number stands in then.
        const qint64 deadPid = ended.processId() ? ended.processId() : 4194304;
        // Makes a folder as a window with results leaves it, with a file inside, so that removing
        // it takes more than deleting an empty folder.
        auto folderWith = [&](const QString& name) {
            const QString folder = QDir(sessions).filePath(name);
            QDir().mkpath(folder + QStringLiteral("/.recovered files"));
            writeFile(folder + QStringLiteral("/.recovered files/layer1_image.psd"), "salvage");
            return folder;
        };
        const QString dead = folderWith(QStringLiteral("dead"));
        // This is the layout of a QLockFile: pid, application name and host name, one to a line.
        // The host name matters, since the pid is only looked up when the lock was made on this
        // machine.
        QVERIFY(writeFile(dead + QStringLiteral(".lock"),
                          QByteArray::number(deadPid) + "\nbelvix-psd-repair\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
        // A session folder with no lock beside it belongs to nobody and is expected to go too.
        const QString lockless = folderWith(QStringLiteral("lockless"));
        // A running window's, held the way every window holds its own.
        const QString live = folderWith(QStringLiteral("live"));
        QLockFile liveLock(live + QStringLiteral(".lock"));
        // With 0 a lock does not go stale by age, only by the death of its process. The lock is
        // held by this very process, so the new window must find it alive.
        liveLock.setStaleLockTime(0);
        QVERIFY(liveLock.tryLock(0));

        // The clean-up happens while the window is being made, so its effect can be checked at
        // once.
        AppUnderTest app;
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(!QFileInfo::exists(dead + QStringLiteral(".lock")));
        QVERIFY(!QFileInfo::exists(lockless));
        QVERIFY(QFileInfo::exists(live + QStringLiteral("/.recovered files/layer1_image.psd")));
        // The lock is given up first; the folder then has no owner and the test removes it itself.
        liveLock.unlock();
        QDir(live).removeRecursively();
    }

    void openPanelSetsTheChoiceAndCancelKeepsIt() {
        AppUnderTest app;
        app.chooseFile(sample());
        // One request shows that choosing went through the open panel; the start folder of this
        // first one is the home folder.
        QCOMPARE(app.ui.openRequests.size(), 1);
        QCOMPARE(app.ui.openRequests[0].startFolder, QDir::homePath());
        // The next panel opens where the last document was.
        app.c().selectCorruptFile(nullptr);
        // No answer was queued for this second panel, so it counts as cancelled, and the checks
        // below find the earlier choice and the text field unchanged.
        QCOMPARE(app.ui.openRequests.last().startFolder, QFileInfo(sample()).absolutePath());
        QCOMPARE(app.ui.openRequests[0].allowedFileTypes, QStringList({"psd", "pdd", "psb"}));
        QCOMPARE(app.c().corruptFilePath().value_or(QString()), sample());
        QCOMPARE(app.c().filePathTextField->text(), sample());
        QCOMPARE(app.c().corruptFilePath().value_or(QString()), sample());
        QCOMPARE(app.c().filePathTextField->text(), sample());
    }

    // Each row pairs the contents with a fragment that the alert must contain. "-" and "/" are the
    // marks makeCandidate understands.
    void refusedRequests_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("cause");
        QTest::newRow("empty") << QByteArray("") << "is empty";
        QTest::newRow("text") << QByteArray("plain text, not a document") << "it is a text file";
        QTest::newRow("JPEG") << QByteArray("\xFF\xD8\xFF\xE0 JFIF") << "it is a JPEG image";
        // The length is given because the text holds a zero byte: without it the array would end
        // after "8BPS".
        QTest::newRow("short") << QByteArray("8BPS\x00\x01", 6) << "only 6 bytes long";
        // A whole 26-byte header in which only the version is out of line: three channels, one
        // pixel by one, depth 8, colour mode 3. The refusal can therefore come from nothing but
        // the version.
        QTest::newRow("version 3 header") << QByteArray("8BPS\x00\x03\x00\x00\x00\x00\x00\x00\x00\x03"
                                                        "\x00\x00\x00\x01\x00\x00\x00\x01\x00\x08\x00\x03", 26)
                                          << "format version 3";
        // The same header with version 1 and colour mode 5, a value the format does not define.
        QTest::newRow("unknown colour mode") << QByteArray("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03"
                                                           "\x00\x00\x00\x01\x00\x00\x00\x01\x00\x08\x00\x05", 26)
                                             << "colour mode (5)";
        QTest::newRow("missing") << QByteArray("-") << "no longer exists";
        QTest::newRow("folder") << QByteArray("/") << "is a folder";
    }
    void refusedRequests() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("candidate.psd"));
        QVERIFY(makeCandidate(path, contents));
        AppUnderTest app;
        // Checked on choosing: the cause is given under the title, and the
        // file is not taken.
        app.chooseFile(path);
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, QStringLiteral("Invalid File"));
        // The alert's full text is the failure message, so a wrong cause can be read from the test
        // log.
        QVERIFY2(app.ui.alerts[0].text.contains(cause), qPrintable(app.ui.alerts[0].text));
        QVERIFY(app.ui.alerts[0].text.endsWith(QStringLiteral("Please select another file to repair")));
        QVERIFY(!app.c().corruptFilePath());
        QCOMPARE(app.c().filePathTextField->text(), QString());
        // The helper expects exactly one alert in the list, so the refusal checked above has to be
        // cleared away first.
        app.ui.alerts.clear();
        expectRepairAsksForAFile(app);
    }
    void repairWithNoFileChosenAsksForOne() {
        AppUnderTest app;
        // Here the file is missing because none was ever chosen; refusedRequests reaches the same
        // state after a refusal.
        expectRepairAsksForAFile(app);
    }

    void aDocumentThatChangesAfterItWasChosenIsCheckedAgain() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("changing.psd"));
        // The test overwrites its document, so it works on a copy and leaves the shared sample as
        // it is.
        QVERIFY(QFile::copy(sample(), path));
        AppUnderTest app;
        app.chooseFile(path);
        QVERIFY(app.ui.alerts.isEmpty());
        // The path stays the same and only the contents change, so a verdict remembered from the
        // time of choosing would let the file through.
        QVERIFY(writeFile(path, "overwritten"));
        // The second press shows that a refusal leaves the choice in place: it gives the same
        // alert again, not the one that asks for a file.
        for (int press = 0; press < 2; ++press) {
            const auto before = app.c().repair();
            QTest::mouseClick(app.layout.repairButton, Qt::LeftButton);
            // The alerts add up: one after the first press, two after the second.
            QCOMPARE(app.ui.alerts.size(), press + 1);
            QCOMPARE(app.ui.alerts.last().title, QStringLiteral("Invalid File"));
            QVERIFY(app.ui.alerts.last().text.contains(QStringLiteral("no Photoshop document")));
            QCOMPARE(app.screen(), screen::kHome);
            QVERIFY(app.c().repair() && app.c().repair() != before);  // a fresh engine made the check
        }
    }

    void completeRunShowsTheResults() {
        QTemporaryDir reference;
        // The engine's own run in a separate folder supplies the expected list, so no file names
        // or counts of the sample are written down here.
        const belvix::CompletionPayload expected = engineResultsFor(sample(), reference.filePath("work"));
        // Guards the comparison: with an empty reference list the loop over the rows would check
        // nothing.
        QVERIFY(expected.files.size() >= 2);

        AppUnderTest app;
        app.chooseFile(sample());
        QTest::mouseClick(app.layout.repairButton, Qt::LeftButton);
        // The repair screen is there as soon as the click returns, while the results have to be
        // waited for.
        QCOMPARE(app.screen(), screen::kRepair);
        QCOMPARE(app.c().sourcePathTextField->text(), QStringLiteral("Source Path: ") + sample());
        QVERIFY(app.waitForScreen(screen::kResults));
        QVERIFY(app.waitForRun());
        QVERIFY(app.ui.sheets.isEmpty());
        QVERIFY(!app.c().isRepairing());
        // The status text keeps its wording after the end; completion shows in the bar at 100 and
        // in the change of screen.
        QCOMPARE(app.c().notificationTextField->text(), QStringLiteral("Repair is in progress..."));
        QCOMPARE(app.c().repairProgressBar->doubleValue(), 100.0);
        QCOMPARE(app.c().totalFilesSize(), expected.totalFilesSize);

        ResultsTableView* table = app.c().tableView;
        QCOMPARE(app.c().numberOfRowsInTableView(table), int(expected.files.size()));
        QCOMPARE(table->numberOfRows(), int(expected.files.size()));
        for (int row = 0; row < int(expected.files.size()); ++row) {
            const belvix::FileRecord& want = expected.files[size_t(row)];
            // The data source answers an optional. "?" stands for no value, so a missing cell
            // cannot pass for an empty text such as the layer name of a composite.
            QCOMPARE(app.c().tableView_objectValueForTableColumn_row(table, column::kNumber, row).value_or("?"),
                     QString::fromStdString(want.fileNumber));
            QCOMPARE(app.c().tableView_objectValueForTableColumn_row(table, column::kName, row).value_or("?"),
                     QString::fromStdString(want.fileName));
            QCOMPARE(app.c().tableView_objectValueForTableColumn_row(table, column::kSize, row).value_or("?"),
                     QString::fromStdString(want.fileSize));
            QCOMPARE(app.c().tableView_objectValueForTableColumn_row(table, column::kLayer, row).value_or("?"),
                     QString::fromStdString(want.layerName));
            QCOMPARE(table->model()->index(row, 3).data().toString(), QString::fromStdString(want.layerName));
            // Kinds in words and sizes a person reads; the records keep the KiB figure.
            QCOMPARE(table->model()->index(row, 2).data().toString(),
                     TarvikRepairPSD_AppDelegate::kindInWords(want.kind));
            QCOMPARE(table->model()->index(row, 4).data().toString(),
                     humanSize(uint64_t(QFileInfo(QString::fromStdString(want.filePath)).size())));
            // A column identifier outside the known set gives no value at all, as opposed to an
            // empty text.
            QVERIFY(!app.c().tableView_objectValueForTableColumn_row(table, "4", row));
            QVERIFY(!app.c().tableView_objectValueForTableColumn_row(table, "", row));
            // The cells on screen are the same texts.
            QCOMPARE(table->model()->index(row, 1).data().toString(), QString::fromStdString(want.fileName));
            // Every salvaged file lies in the work folder.
            const QString path = QString::fromStdString(app.c().arrayFiles()->at(size_t(row)).filePath);
            // The reference records point into the other folder, so the path comes from the
            // controller's own list.
            QCOMPARE(QFileInfo(path).absolutePath(), app.c().repairedFilesPath());
            QVERIFY(QFileInfo::exists(path));
        }
        QCOMPARE(app.c().tableView_objectValueForTableColumn_row(table, column::kName, 0).value_or(""),
                 QStringLiteral("damaged-sample.psd_repaired"));
        // The work folder's parent is the user's own.
        struct stat info {};
        // The mask picks the rights of group and others; none of them may be set.
        QCOMPARE(::stat(QFileInfo(app.c().repairedFilesPath()).absolutePath().toLocal8Bit().constData(), &info), 0);
        QCOMPARE(info.st_mode & 077, 0u);

        // Home asks first: unsaved results are not thrown away unasked.
        QTest::mouseClick(app.layout.homeButton, Qt::LeftButton);
        // No answer is queued, and the scripted confirmation then counts as Cancel: the screen,
        // the rows and the files must all still be there.
        QCOMPARE(app.ui.confirmations.size(), 1);
        QCOMPARE(app.ui.confirmations[0].title, QStringLiteral("Discard the salvaged files?"));
        QVERIFY(app.ui.confirmations[0].text.contains(QStringLiteral("damaged-sample.psd")));
        QCOMPARE(app.ui.confirmations[0].destructive, QStringLiteral("Discard"));
        QCOMPARE(app.ui.confirmations[0].keep, QStringLiteral("Cancel"));
        QCOMPARE(app.screen(), screen::kResults);  // kept
        QCOMPARE(table->numberOfRows(), int(expected.files.size()));
        QVERIFY(QFileInfo::exists(QString::fromStdString(app.c().arrayFiles()->at(0).filePath)));
        // Discarded: work folder removed, table empty, state reset.
        app.ui.confirmAnswers.push_back(true);
        // The queued yes is used up by this click, which makes it the second question in the list.
        QTest::mouseClick(app.layout.homeButton, Qt::LeftButton);
        QCOMPARE(app.ui.confirmations.size(), 2);
        QCOMPARE(app.screen(), screen::kHome);
        // The controller still knows the path of the work folder; only the folder on disk is gone.
        QVERIFY(!QFileInfo::exists(app.c().repairedFilesPath()));
        QCOMPARE(table->numberOfRows(), 0);
        // After a reset there is no list at all, which is not the same as a list with no entries.
        QVERIFY(!app.c().arrayFiles());
        QCOMPARE(app.c().totalFilesSize(), uint64_t(0));
        QVERIFY(!app.c().corruptFilePath());
    }

    void abortReportShowsTheFailureSheetThenHome() {
        AppUnderTest app;
        // The setup function is handed the engine before it runs. A free space of 0 makes the disk
        // look full without filling one.
        app.c().setEngineSetup([](belvix::Repair& engine) { engine.setFreeSpaceQuery([](const std::string&) { return 0; }); });
        app.chooseFile(sample());
        app.c().repairFile(nullptr);
        QVERIFY(app.waitForRun());
        // Reports from the run may still be queued when it returns; turning the event loop lets
        // them reach the window before the sheets are counted.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(!app.ui.sheets.isEmpty());
        // How many sheets came up is left open, but each of them must carry the same words and the
        // icon.
        for (const SheetRecord& sheet : app.ui.sheets) {
            QCOMPARE(sheet.message, QStringLiteral("File Couldn't Repaired."));
            QCOMPARE(sheet.button, QStringLiteral("OK"));
            QVERIFY(sheet.hasIcon);
        }
        QVERIFY(!app.c().isRepairing());
        // The files stay on disk while the sheet is up; its dismissal is what removes them.
        QVERIFY(QFileInfo::exists(app.c().repairedFilesPath()));
        // The run still completes after its abort; the results are behind the
        // sheet, and its dismissal discards them.
        QVERIFY(app.ui.dismissSheet());
        QCOMPARE(app.screen(), screen::kHome);
        QVERIFY(!QFileInfo::exists(app.c().repairedFilesPath()));
        // Although the run went on to complete, its list is thrown away with the sheet and not
        // shown.
        QVERIFY(!app.c().arrayFiles());
        QCOMPARE(app.c().tableView->numberOfRows(), 0);
        while (app.ui.dismissSheet()) QCOMPARE(app.screen(), screen::kHome);
    }

    void aRunThatEndsWithoutAWordCountsAsFailed() {
        QTemporaryDir dir;
        const QString path = dir.filePath("changing.psd");
        // A copy, because the test cuts this file down to 4 bytes.
        QVERIFY(QFile::copy(sample(), path));
        AppUnderTest app;
        // The document changes between its header check and the run: nothing
        // of it is left to recognise.
        app.c().setEngineSetup([path](belvix::Repair&) { QFile::resize(path, 4); });
        app.chooseFile(path);
        app.c().repairFile(nullptr);
        // The request passed its check and the run began, so the failure has to arrive as a sheet
        // and not as an alert on the home screen.
        QCOMPARE(app.screen(), screen::kRepair);
        QVERIFY(app.waitForRun());
        // The run posts neither an abort nor a completion, so its mere end has to raise the sheet,
        // and just once.
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("File Couldn't Repaired."));
        QVERIFY(!app.c().isRepairing());
        QVERIFY(app.ui.dismissSheet());
        QCOMPARE(app.screen(), screen::kHome);
    }

    void confirmedStopGoesHomeWithoutResults() {
        AppUnderTest app;
        RunGate gate;
        QVERIFY(startHeldRun(app, gate));
        QVERIFY(app.c().isRepairing());
        // Taken now, so that the flags of this engine can still be read after the controller has
        // gone home.
        const auto engine = app.c().repair();

        QTest::mouseClick(app.layout.stopButton, Qt::LeftButton);
        // Asking already pauses the run: it makes no progress behind the question.
        QVERIFY(engine->pauseRepair());
        QVERIFY(app.layout.abortRepairWindow->isVisible());
        // Application modal: while the question is open, neither the main window nor the preview
        // takes input.
        QCOMPARE(app.layout.abortRepairWindow->windowModality(), Qt::ApplicationModal);

        QTest::mouseClick(app.layout.abortOkButton, Qt::LeftButton);
        // Agreeing does two things: the stop flag is set and the pause is lifted, so the run is no
        // longer waiting for an answer.
        QVERIFY(engine->stopflag());
        QVERIFY(!engine->pauseRepair());
        QVERIFY(!app.layout.abortRepairWindow->isVisible());
        QCOMPARE(app.screen(), screen::kHome);
        // The two states part here. For the user the repair is over, but the run itself is still
        // held at its write, as the next check shows.
        QVERIFY(!app.c().isRepairing());
        // The stopped run still works in the folder: it stays until the run returns.
        QVERIFY(app.c().isRunExecuting());
        QVERIFY(QFileInfo::exists(app.c().repairedFilesPath()));

        // Read while the run is still held, so any later change of the bar could only come from
        // its last reports.
        const double shownAtStop = app.c().repairProgressBar->doubleValue();
        gate.release();
        QVERIFY(app.waitForRun());
        // Delivers whatever the run queued before it ended. Without this the bar would be compared
        // before a late report had a chance to change it.
        QCoreApplication::processEvents();
        QCOMPARE(app.screen(), screen::kHome);
        // The stopped run's last reports (its 100 % among them) are not shown.
        QCOMPARE(app.c().repairProgressBar->doubleValue(), shownAtStop);
        QVERIFY(shownAtStop < 100.0);
        QVERIFY(!app.c().arrayFiles());
        QCOMPARE(app.c().tableView->numberOfRows(), 0);
        QVERIFY(app.ui.sheets.isEmpty());
        // The folder existed a moment ago, with the run still in it; the end of the run is what
        // takes it away.
        QVERIFY(!QFileInfo::exists(app.c().repairedFilesPath()));
    }

    void withdrawnStopLetsTheRunGoOn() {
        AppUnderTest app;
        RunGate gate;
        QVERIFY(startHeldRun(app, gate));
        const auto engine = app.c().repair();
        // Calls the action directly with the button as sender, which opens the same question as a
        // click would.
        app.c().abortRepair(app.layout.stopButton);
        QVERIFY(engine->pauseRepair());
        QTest::mouseClick(app.layout.abortCancelButton, Qt::LeftButton);
        // Withdrawing lifts the pause and leaves the stop flag alone. The gate still holds the
        // run, so the repair screen is bound to be up here.
        QVERIFY(!engine->pauseRepair());
        QVERIFY(!engine->stopflag());
        QVERIFY(!app.layout.abortRepairWindow->isVisible());
        QCOMPARE(app.screen(), screen::kRepair);
        gate.release();
        QVERIFY(app.waitForScreen(screen::kResults));
        // Rows in the table show that the pause cost the run none of its results.
        QVERIFY(app.c().tableView->numberOfRows() > 0);
        QCOMPARE(app.c().repair(), engine);  // the same engine carried on
    }

    // The confirmation opens on the button that keeps the run: Return,
    // Enter or Space pressed by habit go on with it.
    void keysInTheStopConfirmationKeepTheRun() {
        AppUnderTest app;
        RunGate gate;
        QVERIFY(startHeldRun(app, gate));
        const auto engine = app.c().repair();
        // All three keys are tried on one held run. Each round opens the question anew, so a pause
        // or stop flag left behind by one key would fail the test.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            app.c().abortRepair(app.layout.stopButton);
            QVERIFY(app.layout.abortRepairWindow->isVisible());
            // Asks the window for its own focus child, an answer that does not need the window to
            // be the active one.
            QWidget* focused = app.layout.abortRepairWindow->focusWidget();
            // The cast gives both sides one type, which QCOMPARE requires.
            QCOMPARE(focused, static_cast<QWidget*>(app.layout.abortCancelButton));
            QTest::keyClick(focused, key);
            QVERIFY2(!engine->stopflag(), qPrintable(QString::number(key)));
            QVERIFY(!engine->pauseRepair());
            QVERIFY(!app.layout.abortRepairWindow->isVisible());
            QCOMPARE(app.screen(), screen::kRepair);
        }
        gate.release();
        QVERIFY(app.waitForScreen(screen::kResults));
    }

    void homeDuringRunStopsItAndANewRequestWaits() {
        AppUnderTest app;
        auto gate = std::make_unique<RunGate>();
        QVERIFY(startHeldRun(app, *gate));
        const auto engine = app.c().repair();
        // Home during a run asks with the stop confirmation.
        app.c().homeScreen(app.layout.homeButton);
        // With the home button as sender the question comes first: the run is paused, nothing is
        // stopped yet and the screen stays.
        QVERIFY(!engine->stopflag());
        QVERIFY(engine->pauseRepair());
        QVERIFY(app.layout.abortRepairWindow->isVisible());
        QCOMPARE(app.screen(), screen::kRepair);
        QTest::mouseClick(app.layout.abortOkButton, Qt::LeftButton);
        QVERIFY(engine->stopflag());
        QCOMPARE(app.screen(), screen::kHome);
        QVERIFY(QFileInfo::exists(app.c().repairedFilesPath()));  // still in use

        // A new request while the stopped run executes waits for it.
        app.c().setEngineSetup(nullptr);
        // The stopped run is still held, yet a document can be chosen. With the engine setup
        // cleared just before, the next engine is made without that setup.
        app.chooseFile(sample());
        app.c().repairFile(nullptr);
        // The request is only remembered: there is no engine for it and the screen does not change
        // until the old run has returned.
        QCOMPARE(app.screen(), screen::kHome);
        QCOMPARE(app.c().repair(), nullptr);
        gate->release();
        QVERIFY(app.waitForScreen(screen::kResults));  // the waiting request ran to its end
        // The results come from a new engine; the stopped one, with its flag set, is not used
        // again.
        QVERIFY(app.c().repair() != engine);
        QVERIFY(app.waitForRun());
        QVERIFY(app.c().tableView->numberOfRows() > 0);
        const auto results = *app.c().arrayFiles();
        // Both runs use the same work folder. The clean-up after the stopped run must therefore
        // come before the new run writes, or these files would be missing.
        for (const auto& record : results)
            QVERIFY(QFileInfo::exists(QString::fromStdString(record.filePath)));
    }

    void closingAsksBeforeStoppingOrDiscarding() {
        AppUnderTest app;
        RunGate gate;
        QVERIFY(startHeldRun(app, gate));
        const auto engine = app.c().repair();
        // During the run: asked, and kept when the user says so.
        QVERIFY(!app.layout.window->close());
        // The close was refused because an unanswered confirmation counts as no. It goes through
        // the general confirmation, not the stop window.
        QCOMPARE(app.ui.confirmations.size(), 1);
        QCOMPARE(app.ui.confirmations[0].title, QStringLiteral("Stop the repair and quit?"));
        QVERIFY(app.layout.window->isVisible());
        QCOMPARE(app.ui.terminations, 0);
        QVERIFY(!engine->stopflag());
        // Once the question is declined the run must be free to go on: neither flag may be left
        // set.
        QVERIFY(!engine->pauseRepair());
        QCOMPARE(app.screen(), screen::kRepair);
        gate.release();
        QVERIFY(app.waitForScreen(screen::kResults));
        // The run has to be over as well, so that the next close meets unsaved results and not a
        // repair under way.
        QVERIFY(app.waitForRun());
        // With unsaved results: asked again; agreeing closes and cleans up.
        QVERIFY(!app.layout.window->close());
        QCOMPARE(app.ui.confirmations.last().title, QStringLiteral("Quit and discard the salvaged files?"));
        // Queued ahead of the call, since the question is put and answered inside close().
        app.ui.confirmAnswers.push_back(true);
        QVERIFY(app.layout.window->close());
        // Counted over the whole test: the two refused attempts have not added to it.
        QCOMPARE(app.ui.terminations, 1);
        QVERIFY(!QFileInfo::exists(app.c().repairedFilesPath()));
    }

    void closingDuringARunStopsIt() {
        AppUnderTest app;
        RunGate gate;
        QVERIFY(startHeldRun(app, gate));
        const auto engine = app.c().repair();
        app.ui.confirmAnswers.push_back(true);
        // The close succeeds although the run is still held at a write; the window does not wait
        // for it.
        QVERIFY(app.layout.window->close());
        QCOMPARE(app.ui.confirmations.size(), 1);
        QVERIFY(engine->stopflag());
        QCOMPARE(app.ui.terminations, 1);
        // Released only now, so the removal of the folder checked below is work done after the
        // window was closed.
        gate.release();
        QVERIFY(app.waitForRun());
        QCoreApplication::processEvents();
        QVERIFY(!QFileInfo::exists(app.c().repairedFilesPath()));
    }

    void nothingSalvagedIsSaidAndNotOfferedForSaving() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("header only.psd"));
        // The header of the format is 26 bytes long, so the copy is a valid start with no section
        // after it: enough to be accepted, nothing to salvage.
        QVERIFY(writeFile(path, readAll(sample()).left(26)));
        AppUnderTest app;
        app.chooseFile(path);
        app.c().repairFile(nullptr);
        QVERIFY(app.waitForScreen(screen::kResults));
        QVERIFY(app.waitForRun());
        QCOMPARE(app.c().tableView->numberOfRows(), 0);
        QVERIFY(app.c().resultsMessageLabel->isVisible());
        QVERIFY(app.c().resultsMessageLabel->text().contains(
            QStringLiteral("Nothing could be salvaged from this document")));
        QVERIFY(app.c().resultsMessageLabel->text().contains(QStringLiteral("header")));  // the reason
        // Looked up by object name among the children of the title's own parent, because the name
        // alone may belong to labels on other pages too.
        QLabel* hint = app.c().resultsTitleLabel->parentWidget()->findChild<QLabel*>(QStringLiteral("pageSubtitle"));
        QVERIFY(hint && !hint->isVisible());  // no "double-click a file" over no files
        QVERIFY(!app.layout.saveButton->isVisible());
        QVERIFY(!app.c().tableView->isVisible());
        // Nothing to lose: home goes without a question.
        QTest::mouseClick(app.layout.homeButton, Qt::LeftButton);
        QCOMPARE(app.screen(), screen::kHome);
        // An empty list of confirmations is the point: with no rows in the table there is nothing
        // to discard.
        QVERIFY(app.ui.confirmations.isEmpty());
        // The next run with results shows the table again.
        app.chooseFile(sample());
        app.c().repairFile(nullptr);
        QVERIFY(app.waitForScreen(screen::kResults));
        QVERIFY(app.c().tableView->isVisible());
        QVERIFY(app.layout.saveButton->isVisible());
        QVERIFY(!app.c().resultsMessageLabel->isVisible());
        // What the empty result hid must come back, or a second document would be shown on a
        // half-hidden page.
        QVERIFY(hint->isVisible());
    }

    // Zoomed far in, the view is many screens wide: what is painted is the
    // part asked for, the checkerboard under a transparent image in cells
    // of 10 pixels from the image's corner.
    void zoomedInPaintsTheExposedPartOnly() {
        ImageView view;
        QImage clear(2000, 1500, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        view.setImage(clear);
        view.setZoom(64);
        // The minimum size follows the zoom, so the view takes its full extent of more than 128000
        // by 96000 pixels. Only the part rendered below needs an image.
        view.resize(view.minimumSize());
        const QSize shown(2000 * 64, 1500 * 64);
        // The view is the image and its margin around it (the strip below).
        const int margin = (view.width() - shown.width()) / 2;
        const QPoint corner(margin, margin);
        QImage part(40, 40, QImage::Format_ARGB32);
        // Black is neither of the two cell colours, so a pixel left unpainted fails the
        // comparison.
        part.fill(Qt::black);
        QVERIFY(corner.x() >= 0 && corner.y() >= 0);
        // Relative to the image this is x 64003, y 30003. Both 64000 and 30000 are multiples of
        // 10, so the part starts 3 pixels into a cell and a shifted grid would show.
        const QPoint at = corner + QPoint(shown.width() / 2 + 3, 30000 + 3);  // deep inside, on a cell corner plus 3
        view.render(&part, QPoint(), QRegion(QRect(at, part.size())));
        const QRgb light = qRgb(0xf4, 0xf5, 0xf7), dark = qRgb(0xd9, 0xdc, 0xe1);
        // The cell numbers across and down are added, and an odd sum is dark. Point (0, 0) gives
        // 6400 + 3000, light; (12, 0) gives 6401 + 3000, dark.
        const auto cellOf = [&](int x, int y) { return ((at.x() + x - corner.x()) / 10 + (at.y() + y - corner.y()) / 10) % 2; };
        for (const QPoint p : {QPoint(0, 0), QPoint(12, 0), QPoint(0, 12), QPoint(25, 31)})
            QCOMPARE(part.pixel(p) & 0xffffff, (cellOf(p.x(), p.y()) ? dark : light) & 0xffffff);
    }

    void previewTitlesAndShowsTheRecord() {
        AppUnderTest app;
        app.chooseFile(sample());
        app.c().repairFile(nullptr);
        QVERIFY(app.waitForScreen(screen::kResults));
        QVERIFY(app.waitForRun());
        ResultsTableView* table = app.c().tableView;
        const auto files = *app.c().arrayFiles();
        // The image view is found by its tag. The cast gives null when the tag is missing or
        // belongs to another kind of widget, which the next line catches.
        auto* view = qobject_cast<ImageView*>(viewWithTag(app.c().imageViewWindow(), 101));
        QVERIFY(view);

        // Nothing selected: nothing happens.
        app.c().previewImage(app.layout.previewButton);
        QVERIFY(!app.c().imageViewWindow()->isVisible());

        table->selectRow(0);
        QTest::mouseClick(app.layout.previewButton, Qt::LeftButton);
        QVERIFY(app.c().imageViewWindow()->isVisible());
        // The title is the record's file name with "-preview" added, not the path.
        QCOMPARE(app.c().imageViewWindow()->windowTitle(),
                 QString::fromStdString(files[0].fileName) + QStringLiteral("-preview"));
        QVERIFY(!view->image().isNull());

        // A double click previews the row clicked, not the one selected.
        const QRect second = table->visualRect(table->model()->index(1, 1));
        // Item views receive the mouse through their viewport, and visualRect() is in its
        // coordinates, so the event goes there.
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, second.center());
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, second.center());  // QTest leaves it pressed
        QCOMPARE(app.c().imageViewWindow()->windowTitle(),
                 QString::fromStdString(files[1].fileName) + QStringLiteral("-preview"));
        // The double click also moves the selection to its row, so the buttons then act on the
        // file being shown.
        QCOMPARE(table->selectedRow(), 1);
        // Below the last row: nothing changes.
        table->selectRow(0);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, QPoint(5, table->viewport()->height() - 2));
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, QPoint(5, table->viewport()->height() - 2));
        // Checks the premise: if the rows filled the viewport, the click would have landed on one
        // and the next comparison would prove nothing about empty space.
        QVERIFY2(table->rowAt(table->viewport()->height() - 2) < 0, "the rows end above the table's bottom");
        QCOMPARE(app.c().imageViewWindow()->windowTitle(),
                 QString::fromStdString(files[1].fileName) + QStringLiteral("-preview"));

        // A record whose file cannot be read: the window is titled, the view empty.
        app.c().previewWithDictionary(belvix::FileRecord{"9", "layer1_image", "0", "/nonexistent/layer1_image.psd", "", ""});
        // The record is handed over directly, without a row in the table behind it. Its name alone
        // makes the title, so the window does not keep that of the file before.
        QCOMPARE(app.c().imageViewWindow()->windowTitle(), QStringLiteral("layer1_image-preview"));
        // The earlier picture must go: left in place, it would appear under the new title.
        QVERIFY(view->image().isNull());
    }

    void theTableSortsAndSavesASelection() {
        AppUnderTest app;
        app.chooseFile(sample());
        app.c().repairFile(nullptr);
        QVERIFY(app.waitForScreen(screen::kResults) && app.waitForRun());
        ResultsTableView* table = app.c().tableView;
        const auto files = *app.c().arrayFiles();
        // Sorted by size, largest first: the rows on screen change order, the
        // rows the controller acts on stay the records'.
        table->sortByColumn(4, Qt::DescendingOrder);
        // The largest value there is, so the first row passes whatever its size.
        qint64 previous = LLONG_MAX;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QString shown = table->model()->index(row, 1).data().toString();
            // Maps the row on screen back to its record by name, since after sorting the row
            // number no longer tells which record it is.
            const auto it = std::find_if(files.begin(), files.end(),
                                         [&](const auto& r) { return QString::fromStdString(r.fileName) == shown; });
            QVERIFY(it != files.end());
            const qint64 size = QFileInfo(QString::fromStdString(it->filePath)).size();
            // Compared by the bytes on disk: the cells show rounded sizes, and sorting those as
            // text would put them in another order. Equal sizes may follow each other.
            QVERIFY(size <= previous);
            previous = size;
        }
        QVERIFY(!app.layout.saveSelectedButton->isEnabled());
        // Takes the record's index, not the row on screen, and selectedRow() answers in the same
        // terms whatever the sort order.
        table->selectDataRow(0);
        QCOMPARE(table->selectedRow(), 0);
        QVERIFY(app.layout.previewButton->isEnabled());
        // Two rows: Save Selected saves those two, and the rest stay unsaved.
        table->selectionModel()->select(table->model()->index(table->model()->rowCount() - 1, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // These too are indices into the records, which is why they can be used on the file list
        // below although the table is sorted.
        const QList<int> chosen = table->selectedRows();
        QCOMPARE(chosen.size(), 2);
        QVERIFY(app.layout.saveSelectedButton->isEnabled());
        // A preview needs one file, so a second selected row switches its button off while saving
        // stays possible.
        QVERIFY(!app.layout.previewButton->isEnabled());
        QTemporaryDir destination;
        // The answer for the folder panel: that it was accepted, and the folder picked.
        app.ui.saveAnswers.push_back({kPanelOk, destination.path()});
        QTest::mouseClick(app.layout.saveSelectedButton, Qt::LeftButton);
        QVERIFY(app.waitForSave());
        // The files do not go straight into the chosen folder but into a new one inside it, named
        // after the document.
        const QString folder = QDir(destination.path()).filePath(QStringLiteral("damaged-sample.psd.recovered"));
        QStringList expected;
        for (int row : chosen) expected << QFileInfo(QString::fromStdString(files[size_t(row)].filePath)).fileName();
        // The selection and the directory listing come in different orders, so both are sorted and
        // only their contents are compared.
        expected.sort();
        QStringList saved = QDir(folder).entryList(QDir::Files);
        saved.sort();
        QCOMPARE(saved, expected);
        // Two of the files are saved and the rest are not, so the results as a whole still count
        // as unsaved.
        QVERIFY(app.c().hasUnsavedResults());
        QVERIFY(app.ui.dismissSheet());
        QCOMPARE(app.screen(), screen::kResults);  // the rest are still there to save
        QCOMPARE(table->numberOfRows(), int(files.size()));
        // Leaving asks about the files not saved yet, and counts only those.
        app.c().homeScreen(app.layout.homeButton);
        QCOMPARE(app.ui.confirmations.size(), 1);
        // The two saved files are taken off the count: with five in the list the text would begin
        // "The 3 files".
        QVERIFY2(app.ui.confirmations[0].text.startsWith(QStringLiteral("The %1 files").arg(files.size() - 2)),
                 qPrintable(app.ui.confirmations[0].text));
        QCOMPARE(app.screen(), screen::kResults);  // kept (the question was answered Cancel)
        // Once every one is saved, by selections, nothing is left to ask about.
        table->selectAll();
        // A second destination; the selection covers the two files saved before as well as the
        // rest.
        QTemporaryDir second;
        app.ui.saveAnswers.push_back({kPanelOk, second.path()});
        QTest::mouseClick(app.layout.saveSelectedButton, Qt::LeftButton);
        QVERIFY(app.waitForSave());
        QVERIFY(app.ui.dismissSheet());
        // Saving is remembered per file across both rounds, so Save Selected alone can clear the
        // state.
        QVERIFY(!app.c().hasUnsavedResults());
    }

    void previewFollowsTheListAndNeverOutlivesItsFile() {
        AppUnderTest app;
        app.chooseFile(sample());
        app.c().repairFile(nullptr);
        QVERIFY(app.waitForScreen(screen::kResults) && app.waitForRun());
        const auto files = *app.c().arrayFiles();
        QWidget* preview = app.c().imageViewWindow();
        auto* view = qobject_cast<ImageView*>(viewWithTag(preview, 101));
        app.c().tableView->selectDataRow(0);
        app.c().previewImage(nullptr);
        QVERIFY(preview->isVisible());
        // Next and previous walk the list, round at its ends.
        QTest::mouseClick(app.layout.previewNext, Qt::LeftButton);
        QCOMPARE(preview->windowTitle(), QString::fromStdString(files[1].fileName) + "-preview");
        QCOMPARE(app.c().tableView->selectedRow(), 1);
        // From the second record, the first step back reaches the first one and the next wraps
        // round to the last.
        app.c().previewAnother(-1);
        app.c().previewAnother(-1);
        QCOMPARE(preview->windowTitle(), QString::fromStdString(files.back().fileName) + "-preview");
        // Sorted by the user, the table's order is the one walked.
        ResultsTableView* table = app.c().tableView;
        table->sortByColumn(1, Qt::DescendingOrder);
        int shown = table->currentIndex().row();  // the file previewed now, where the sort put it
        // As many steps as there are rows visit each row once and end where they began, so the
        // wrap at the bottom is passed as well; the modulo follows it.
        for (int k = 0; k < table->numberOfRows(); ++k) {
            app.c().previewAnother(1);
            shown = (shown + 1) % table->numberOfRows();
            QCOMPARE(preview->windowTitle(), table->model()->index(shown, 1).data().toString() + "-preview");
            // The table's current row moves along with the preview, so the list shows which file
            // is open.
            QCOMPARE(table->currentIndex().row(), shown);
        }
        // The size shown is the document's own.
        QVERIFY(view->sizeText().startsWith(QStringLiteral("%1 \u00d7 %2 pixels")
                                                .arg(view->facts().size.width())
                                                .arg(view->facts().size.height())));
        // Ctrl+= zooms in as Ctrl++ does, with no Shift needed.
        preview->activateWindow();
        // Shortcuts reach the active window only, so the key is not sent until the preview is in
        // front.
        QVERIFY(QTest::qWaitForWindowActive(preview));
        view->setZoom(1);
        QTest::keyClick(preview->windowHandle(), Qt::Key_Equal, Qt::ControlModifier);
        // One step up from 1:1 is half as much again.
        QCOMPARE(view->zoom(), 1.5);
        // 1:1 makes the view as large as the document; Fit gives it back.
        view->setZoom(1);
        QVERIFY(view->minimumWidth() >= view->facts().size.width());
        // A zoom of 0 means Fit. The minimum then drops to a fixed small size, so the view can
        // shrink with its window and is no longer as large as the document.
        view->setZoom(0);
        QCOMPARE(view->minimumSize(), QSize(320, 240));
        // Going home closes it and lets go of the file, which is deleted.
        app.ui.confirmAnswers.push_back(true);
        app.c().homeScreen(app.layout.homeButton);
        QVERIFY(!preview->isVisible());
        // A hidden window alone would not do: the image is dropped too, so nothing of the
        // discarded file is kept.
        QVERIFY(view->image().isNull());
    }

    void previewMarksCutOffFilesAndTellsTheTrueSize() {
        QTemporaryDir dir;
        // A document of 10000 x 8000 pixels, of which only 3 rows are in the
        // file: shown subsampled, named by its own size, marked as cut off.
        QByteArray header("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01", 14);
        // The format stores its numbers with the highest byte first: 8000 becomes 00 00 1F 40.
        auto be32 = [](quint32 v) {
            const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
            return QByteArray(bytes, 4);
        };
        // The height comes before the width, then depth 8 and greyscale. Three empty sections and
        // a compression of 0, meaning raw data, follow, then 30000 bytes: at one channel of 10000
        // bytes a row, exactly 3 rows.
        QByteArray document = header + be32(8000) + be32(10000) + QByteArray("\x00\x08\x00\x01", 4) +
                              be32(0) + be32(0) + be32(0) + QByteArray(2, '\0') + QByteArray(3 * 10000, '\x80');
        const QString path = dir.filePath(QStringLiteral("layer0_image.psd"));
        QVERIFY(writeFile(path, document));
        const PreviewFacts facts = previewFacts(path);
        QCOMPARE(facts.size, QSize(10000, 8000));
        QCOMPARE(facts.rowsAnnounced, qint64(8000));
        // Worked out from the bytes the file really holds, against the 8000 rows its header
        // announces.
        QCOMPARE(facts.rowsPresent, qint64(3));
        QVERIFY(facts.cutOff());
        AppUnderTest app;
        // The list is set by hand, so no repair is needed. The size fits the file: 26 + 12 + 2 +
        // 30000 bytes make 30040, which is 29 whole KiB.
        app.c().setArrayFiles(std::vector<belvix::FileRecord>{{"1", "layer0_image", "29", path.toStdString(), "layer", ""}});
        app.c().previewWithDictionary(app.c().arrayFiles()->front());
        auto* view = qobject_cast<ImageView*>(viewWithTag(app.c().imageViewWindow(), 101));
        QVERIFY(view->image().width() < 10000);  // subsampled
        // The text names the document's own size although the picture behind it is smaller.
        QVERIFY(view->sizeText().contains(QStringLiteral("10000 \u00d7 8000 pixels")));
        QVERIFY(view->sizeText().contains(QStringLiteral("Cut off: 3 of 8000 rows")));
        // A whole file is not marked.
        QVERIFY(!previewFacts(QStringLiteral(BELVIX_SAMPLES_DIR "/original-sample.psd")).cutOff());
    }

    // On each screen every underlined letter leads to one button only: two
    // buttons sharing Alt+S moved the focus between them and pressed none.
    void everyScreenHasDistinctMnemonics() {
        AppUnderTest app;
        auto* tabs = qobject_cast<QStackedWidget*>(app.c().tabView);
        QVERIFY(tabs);
        // The pages are checked one by one, because only one is shown at a time: a letter may be
        // used again on another page.
        for (int page = 0; page < tabs->count(); ++page) {
            QMap<QKeySequence, QString> seen;
            for (QAbstractButton* button : tabs->widget(page)->findChildren<QAbstractButton*>()) {
                // Gives Alt and the letter after the ampersand, so "&Repair File" yields Alt+R. A
                // text without one yields an empty sequence and is skipped.
                const QKeySequence key = QKeySequence::mnemonic(button->text());
                if (key.isEmpty()) continue;
                // The message names both buttons that claim the letter, the later one first.
                QVERIFY2(!seen.contains(key), qPrintable(button->text() + QStringLiteral(" and ") + seen.value(key)));
                seen.insert(key, button->text());
            }
        }
    }

    void menuShortcutsAndAccessibleNames() {
        AppUnderTest app;
        // Keyed by the shortcut's portable text, so the names asked for below are the same
        // whatever the language.
        QMap<QString, QAction*> byShortcut;
        for (QAction* action : app.layout.window->menuBar()->findChildren<QAction*>())
            if (!action->shortcut().isEmpty()) byShortcut[action->shortcut().toString()] = action;
        for (const QString& keys : {QStringLiteral("Ctrl+O"), QStringLiteral("Ctrl+S"), QStringLiteral("Ctrl+Q"),
                                    QStringLiteral("F1")})
            QVERIFY2(byShortcut.contains(keys), qPrintable(keys));
        QVERIFY(!byShortcut["Ctrl+S"]->isEnabled());  // nothing to save on the home screen
        app.chooseFile(sample());
        app.c().repairFile(nullptr);
        QVERIFY(app.waitForScreen(screen::kResults));
        QVERIFY(byShortcut["Ctrl+S"]->isEnabled());
        // On the results screen the two swap: there is something to save, and opening another
        // document is off until the user has gone home.
        QVERIFY(!byShortcut["Ctrl+O"]->isEnabled());
        for (HoverButton* b : {app.layout.helpButton, app.layout.updateButton, app.layout.homeButton})
            QVERIFY(!b->accessibleName().isEmpty());
        // Repair File is words on a button, not a picture of words: a
        // mnemonic, no image, and the name a screen reader reads from its text.
        QPushButton* repair = app.layout.repairButton;
        QVERIFY(!qobject_cast<HoverButton*>(repair));
        QCOMPARE(repair->text(), QStringLiteral("&Repair File"));
        QVERIFY(repair->icon().isNull());
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(repair);
        QVERIFY(spoken);
        // The ampersand marks the mnemonic only and must not be part of the name that is read out.
        QCOMPARE(spoken->text(QAccessible::Name), QStringLiteral("Repair File"));
        // The menus were checked as soon as the results came up; the run is awaited so that it is
        // over before the window goes.
        QVERIFY(app.waitForRun());
    }

    void tabWalksTheHomeScreenInReadingOrder() {
        AppUnderTest app;
        QWidget* window = app.layout.window.get();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        // Qt reports a focus widget only while one of the application's windows is active. Without
        // this wait it would be null and the walk could not begin.
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The header's buttons, then the page from top to bottom, and round
        // again; nothing hidden (the other screens) on the way.
        const QList<QWidget*> order = {app.layout.homeButton,       app.layout.updateButton,
                                       app.layout.helpButton,       app.c().filePathTextField,
                                       app.layout.chooseFileButton, app.layout.repairButton,
                                       app.layout.homeButton};
        // Starts from a known widget, so the walk does not depend on where the focus was when the
        // window opened.
        order.front()->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), order.front());
        for (qsizetype i = 1; i < order.size(); ++i) {
            // The key goes to whatever has the focus, so one wrong stop fails at its own step. The
            // list ends with its first button to prove that the walk closes its circle.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            QVERIFY2(focused == order[i], qPrintable(QStringLiteral("step %1: %2 (%3) has the focus")
                                                         .arg(i)
                                                         .arg(focused ? focused->objectName() : QString())
                                                         .arg(focused ? focused->metaObject()->className() : "")));
        }
        // From the first button, one step backwards must reach the last one: the circle closes in
        // this direction too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), app.layout.repairButton);
    }

    void escapeAndCtrlWCloseThePreview_data() {
        QTest::addColumn<QKeySequence>("keys");
        // Each row opens a fresh window and preview, so the second key does not depend on what the
        // first one closed.
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void escapeAndCtrlWCloseThePreview() {
        QFETCH(QKeySequence, keys);
        AppUnderTest app;
        app.chooseFile(sample());
        app.c().repairFile(nullptr);
        QVERIFY(app.waitForScreen(screen::kResults));
        QVERIFY(app.waitForRun());
        app.c().tableView->selectRow(0);
        QTest::mouseClick(app.layout.previewButton, Qt::LeftButton);
        QWidget* preview = app.c().imageViewWindow();
        QVERIFY(preview->isVisible());
        preview->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(preview));
        QTRY_COMPARE(QApplication::activeWindow(), preview);
        // A window without a focus child receives the keys itself.
        QWidget* target = preview->focusWidget() ? preview->focusWidget() : preview;
        QTest::keySequence(target, keys);
        // Tried repeatedly for a while, because the close may take a turn of the event loop.
        QTRY_VERIFY(!preview->isVisible());
        QVERIFY(app.layout.window->isVisible());  // only the preview closes
        QCOMPARE(app.screen(), screen::kResults);
    }

    // Each row gives a tag, the image expected under the pointer and the one expected after it has
    // left. The last row uses a tag without an image pair, so both are the same.
    void hoverButtonsSwapTheirImagesByTag_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("after");
        QTest::newRow("help") << 101 << "help-2" << "help-1";
        QTest::newRow("update") << 102 << "update-2" << "update-1";
        QTest::newRow("home") << 103 << "home-2" << "home-1";
        QTest::newRow("other tag") << 0 << "help-1" << "help-1";
    }
    void hoverButtonsSwapTheirImagesByTag() {
        QFETCH(int, tag);
        QFETCH(QString, over);
        QFETCH(QString, after);
        AppUnderTest app;
        HoverButton* button = nullptr;
        for (HoverButton* b : {app.layout.helpButton, app.layout.updateButton, app.layout.homeButton})
            if (b->tag() == tag) button = b;
        // Declared after the application, so it is destroyed before the window that is its parent.
        // The other way round the window would delete its child first and this pointer would
        // delete it again.
        std::unique_ptr<HoverButton> own;
        if (!button) {  // a button with a tag outside the table keeps its layout image
            own = std::make_unique<HoverButton>(app.layout.window->centralWidget());
            own->setTag(tag);
            own->setImageNamed(QStringLiteral("help-1"));
            own->setGeometry(300, 300, 40, 40);
            own->show();
            // Called by hand, because this button is made in code and has not been through the
            // layout's own set-up.
            own->awakeFromNib();
            button = own.get();
        }
        QVERIFY(QTest::qWaitForWindowExposed(app.layout.window.get()));
        app.layout.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.layout.window.get()));
        // Parks the pointer in the lower left corner of the pages, away from the buttons, so the
        // next move really enters the button.
        QTest::mouseMove(app.c().tabView, QPoint(4, app.c().tabView->height() - 4));
        // Enter and leave events arrive through the event loop, so the image name is polled and
        // not read once.
        QTRY_COMPARE(button->imageName(), after);
        QTest::mouseMove(button);
        QTRY_COMPARE(button->imageName(), over);
        QTest::mouseMove(app.c().tabView, QPoint(4, app.c().tabView->height() - 4));
        QTRY_COMPARE(button->imageName(), after);
        // The names are compared as text above; this makes sure that the resources hold a picture
        // of that name.
        QVERIFY(!imageNamed(over).isNull());

        // With another application in front, the pointer changes nothing.
        HoverButton::setApplicationActiveQuery([] { return false; });
        QTest::mouseMove(button);
        // Here nothing is expected to change, so there is nothing to poll for: the pending events
        // are delivered and the name is read once.
        QCoreApplication::processEvents();
        QCOMPARE(button->imageName(), after);
        // The query is shared by all hover buttons and outlives this test. It has to be taken
        // back, or the next row would find its buttons not reacting.
        HoverButton::setApplicationActiveQuery(nullptr);
        // Leaves the pointer off the button, so the next row starts from the idle state.
        QTest::mouseMove(app.c().tabView, QPoint(4, app.c().tabView->height() - 4));
    }
};

// The class carries Q_OBJECT in a source file, so moc's code for it has to be included after its
// definition, as the last line does.
BELVIX_QTEST_MAIN(ControllerTest)
#include "ControllerTest.moc"
