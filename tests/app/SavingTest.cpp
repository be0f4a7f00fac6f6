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
#include "TestMain.h"
#include "TestSupport.h"

using namespace belvix::app;
using namespace belvix::app::test;

namespace {

QString sample() { return QStringLiteral(BELVIX_SAMPLES_DIR "/damaged-sample.psd"); }

bool runToResults(AppUnderTest& app) {
    app.chooseFile(sample());
    app.c().repairFile(nullptr);
    return app.waitForScreen(QStringLiteral("2")) && app.waitForRun() && app.c().arrayFiles() &&
           !app.c().arrayFiles()->empty();
}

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
    void cleanup() { removeTestDataFolder(); }

    void freeSpaceMustExceedTheTotal_data() {
        QTest::addColumn<qint64>("extra");
        QTest::addColumn<bool>("saves");
        QTest::newRow("free == total") << qint64(0) << false;
        QTest::newRow("free == total + 1") << qint64(1) << true;
    }
    void freeSpaceMustExceedTheTotal() {
        QFETCH(qint64, extra);
        QFETCH(bool, saves);
        AppUnderTest app;
        QVERIFY(runToResults(app));
        const uint64_t total = app.c().totalFilesSize();
        QVERIFY(total > 0);
        QString askedAbout;
        app.c().setFreeSpaceQuery([&](const std::string& path) {
            askedAbout = QString::fromStdString(path);
            return total + uint64_t(extra);
        });
        QTemporaryDir destination;
        const QString folder = destination.filePath(QStringLiteral("Repaired PSD Files"));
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
            QCOMPARE(filesIn(folder).size(), int(app.c().arrayFiles()->size()));
        } else {
            QCOMPARE(app.ui.alerts.size(), 1);
            QCOMPARE(app.ui.alerts[0].title, QStringLiteral("! Not enough free disk space"));
            QCOMPARE(app.ui.alerts[0].text, QStringLiteral("The volume you have chosen to save data does not have "
                                                           "enough free space to save the repaired file."));
            QCOMPARE(app.ui.alerts[0].buttons, QStringList({"OK"}));
            QVERIFY(!app.c().isSaveExecuting());
            QCOMPARE(app.screen(), QStringLiteral("2"));
            QVERIFY(filesIn(folder).isEmpty());
        }
    }

    void savePanelCancelledChangesNothing() {
        AppUnderTest app;
        QVERIFY(runToResults(app));
        app.c().saveFile(nullptr);  // no answer queued: cancelled
        QCOMPARE(app.screen(), QStringLiteral("2"));
        QVERIFY(!app.c().isSaveExecuting());
        QVERIFY(app.ui.alerts.isEmpty());
    }

    void completedSaveCopiesEveryFileThenGoesHome() {
        AppUnderTest app;
        QVERIFY(runToResults(app));
        const auto files = *app.c().arrayFiles();
        QTemporaryDir destination;
        const QString folder = destination.filePath(QStringLiteral("nested/Repaired PSD Files"));
        // A file of the same name already in place is replaced.
        QVERIFY(QDir().mkpath(folder));
        const QString clash = QDir(folder).filePath(
            QFileInfo(QString::fromStdString(files[0].filePath)).fileName());
        QVERIFY(writeFile(clash, "older contents"));

        app.ui.saveAnswers.push_back({kPanelOk, folder});
        app.c().saveFile(app.layout.saveButton);
        QVERIFY(app.waitForSave());
        QCOMPARE(app.screen(), QStringLiteral("3"));
        QVERIFY(app.c().isSaving());
        QCOMPARE(app.c().savePath().value_or(QString()), folder);
        QCOMPARE(app.c().saveDestinationPath->text(), folder);
        QCOMPARE(app.c().savingNotificationLabel->text(), QStringLiteral("Save Completed"));
        QCOMPARE(app.c().saveProgressBar->maxValue(), double(files.size()));
        QCOMPARE(app.c().saveProgressBar->doubleValue(), double(files.size()));
        for (const auto& record : files) {
            const QString source = QString::fromStdString(record.filePath);
            const QString target = QDir(folder).filePath(QFileInfo(source).fileName());
            QCOMPARE(readAll(target), readAll(source));
        }
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("Saving Process completed."));
        QCOMPARE(app.ui.sheets[0].informative, QString());
        QCOMPARE(app.ui.sheets[0].button, QStringLiteral("Ok"));
        QVERIFY(app.ui.sheets[0].hasIcon);
        // While the alert is up the window still refuses to close.
        QVERIFY(!app.layout.window->close());
        QCOMPARE(app.ui.terminations, 0);

        QVERIFY(app.ui.dismissSheet());
        QCOMPARE(app.screen(), QStringLiteral("0"));
        QVERIFY(!app.c().isSaving());
        QVERIFY(!QFileInfo::exists(app.c().repairedFilesPath()));
        QCOMPARE(filesIn(folder).size(), int(files.size()));  // the saved files stay
    }

    // Cancel before the first file, or after the last one but before the
    // completion has run: either way the save is undone, and only what it
    // wrote is removed.
    void cancelledSaveRemovesOnlyWhatItWrote_data() {
        QTest::addColumn<bool>("folderExisted");
        QTest::addColumn<bool>("cancelFirst");
        QTest::newRow("new folder, cancel after the last file") << false << false;
        QTest::newRow("existing folder, cancel after the last file") << true << false;
        QTest::newRow("existing folder, cancel before the first file") << true << true;
        QTest::newRow("new folder, cancel before the first file") << false << true;
    }
    void cancelledSaveRemovesOnlyWhatItWrote() {
        QFETCH(bool, folderExisted);
        QFETCH(bool, cancelFirst);
        AppUnderTest app;
        QVERIFY(runToResults(app));
        const int count = int(app.c().arrayFiles()->size());
        QTemporaryDir destination;
        const QString folder = destination.filePath(QStringLiteral("Repaired PSD Files"));
        if (folderExisted) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(writeFile(QDir(folder).filePath("keep.txt"), "the user's own file"));
        }
        if (cancelFirst) app.c().cancelSaving(app.layout.cancelSavingButton);
        app.ui.saveAnswers.push_back({kPanelOk, folder});
        app.c().saveFile(nullptr);
        // Let the copy run to its end without handling its reports yet.
        app.c().savingQueue().waitForDone();
        if (!cancelFirst) {
            QCOMPARE(filesIn(folder).size(), count + (folderExisted ? 1 : 0));
            QTest::mouseClick(app.layout.cancelSavingButton, Qt::LeftButton);
        }
        QVERIFY(app.waitForSave());
        QCOMPARE(app.screen(), QStringLiteral("3"));
        QCOMPARE(app.c().saveProgressBar->doubleValue(), cancelFirst ? 0.0 : double(count));
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("Saving process aborted."));
        QCOMPARE(app.ui.sheets[0].button, QStringLiteral("Ok"));
        if (folderExisted) {
            QCOMPARE(filesIn(folder), QStringList({"keep.txt"}));
            QCOMPARE(readAll(QDir(folder).filePath("keep.txt")), QByteArray("the user's own file"));
        } else {
            QVERIFY(!QFileInfo::exists(folder));
        }
        QVERIFY(app.c().savingAbort());
        QVERIFY(!app.layout.window->close());
        QVERIFY(app.ui.dismissSheet());
        QCOMPARE(app.screen(), QStringLiteral("0"));
        QVERIFY(!app.c().savingAbort());
    }

    void homeDuringSaveUndoesItQuietly() {
        AppUnderTest app;
        QVERIFY(runToResults(app));
        QTemporaryDir destination;
        const QString folder = destination.filePath(QStringLiteral("Repaired PSD Files"));
        app.ui.saveAnswers.push_back({kPanelOk, folder});
        app.c().saveFile(nullptr);
        app.c().savingQueue().waitForDone();
        app.c().homeScreen(app.layout.homeButton);
        QCOMPARE(app.screen(), QStringLiteral("0"));
        // The copy has not been wound up yet: the work folder waits for it.
        QVERIFY(QFileInfo::exists(app.c().repairedFilesPath()));
        QVERIFY(app.waitForSave());
        QCOMPARE(app.screen(), QStringLiteral("0"));
        QVERIFY(app.ui.sheets.isEmpty());
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(app.c().repairedFilesPath()));
    }

    void copiesInChunksWhateverTheSize_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one chunk") << 1024;
        QTest::newRow("a chunk and a byte") << 1025;
        QTest::newRow("several chunks") << 5000;
    }
    void copiesInChunksWhateverTheSize() {
        QFETCH(int, size);
        QTemporaryDir dir;
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i) bytes[i] = char(i * 7 + 3);
        const QString source = dir.filePath("source.bin");
        QVERIFY(writeFile(source, bytes));
        TarvikRepairPSD_AppDelegate controller;
        controller.saveFileAtPath_fromPath(dir.filePath("target.bin"), source);
        QCOMPARE(readAll(dir.filePath("target.bin")), bytes);
        // A missing source leaves an empty target; a file is never copied onto itself.
        controller.saveFileAtPath_fromPath(dir.filePath("empty.bin"), dir.filePath("missing.bin"));
        QVERIFY(QFileInfo::exists(dir.filePath("empty.bin")));
        QCOMPARE(QFileInfo(dir.filePath("empty.bin")).size(), 0);
        controller.saveFileAtPath_fromPath(source, source);
        QCOMPARE(readAll(source), bytes);
    }

    void aFolderThatCannotBeMadeIsSaidAtOnce() {
        AppUnderTest app;
        QVERIFY(runToResults(app));
        QTemporaryDir destination;
        QVERIFY(writeFile(destination.filePath("plain file"), "x"));
        const QString folder = destination.filePath("plain file/Repaired PSD Files");  // under a file
        app.ui.saveAnswers.push_back({kPanelOk, folder});
        app.c().saveFile(nullptr);
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, QStringLiteral("Could Not Save"));
        QVERIFY(app.ui.alerts[0].text.contains(folder));
        QVERIFY(!app.c().isSaveExecuting());
        QCOMPARE(app.screen(), QStringLiteral("2"));
        QVERIFY(app.ui.sheets.isEmpty());
    }

    void filesThatCouldNotBeCopiedAreNamedInTheAlert() {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("present.psd"), QByteArray(3000, 'p')));
        AppUnderTest app;
        app.c().setArrayFiles(std::vector<belvix::FileRecord>{
            {"1", "present", "2", dir.filePath("present.psd").toStdString()},
            {"2", "gone", "0", dir.filePath("gone.psd").toStdString()},
        });
        app.c().setTotalFilesSize(3000);
        const QString folder = dir.filePath("out");
        app.ui.saveAnswers.push_back({kPanelOk, folder});
        app.c().saveFile(nullptr);
        QVERIFY(app.waitForSave());
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("Saving Process completed."));
        QVERIFY(app.ui.sheets[0].informative.startsWith(QStringLiteral("1 of 2 files could not be saved")));
        QCOMPARE(readAll(QDir(folder).filePath("present.psd")), QByteArray(3000, 'p'));
        QVERIFY(QFileInfo::exists(QDir(folder).filePath("gone.psd")));  // left empty, as the copy goes on
    }

    void emptyListStillCompletes() {
        AppUnderTest app;
        app.c().setArrayFiles(std::vector<belvix::FileRecord>{});
        app.c().setTotalFilesSize(0);
        app.c().tabView->selectTabViewItemWithIdentifier("2");
        QTemporaryDir destination;
        const QString folder = destination.filePath("empty save");
        app.ui.saveAnswers.push_back({kPanelOk, folder});
        app.c().saveFile(nullptr);
        QVERIFY(app.waitForSave());
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(app.c().saveProgressBar->maxValue(), 0.0);
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("Saving Process completed."));
    }
};

BELVIX_QTEST_MAIN(SavingTest)
#include "SavingTest.moc"
