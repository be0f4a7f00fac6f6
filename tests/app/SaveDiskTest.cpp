// Saving onto a real, small disk that runs out part way through the save:
// a tmpfs of its own for each case (see tests/disk/TmpfsSandbox.h; skipped
// where none can be mounted). The save must be undone, say why it failed,
// and give the results screen back with every salvaged file intact.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/mount.h>

#include "app/ApplicationMain.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "TmpfsSandbox.h"
#include "platform/Files.h"

using namespace belvix::app;
using namespace belvix::app::test;

namespace {

QString sample() { return QStringLiteral(BELVIX_SAMPLES_DIR "/damaged-sample.psd"); }

}  // namespace

class SaveDiskTest : public QObject {
    Q_OBJECT
    QString mountPoint_;

private slots:
    void initTestCase() {
        useTestDataFolder();
        loadApplicationResources();
    }
    void cleanup() {
        if (!mountPoint_.isEmpty()) ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH);
        mountPoint_.clear();
        removeTestDataFolder();
    }

    void aSaveThatRunsOutOfSpaceIsUndone_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<bool>("fillAfterCheck");
        // Room for the folder and two files, then no inode left.
        QTest::newRow("out of inodes") << "size=4m,nr_inodes=4" << false;
        // Enough space at the check; another program then fills the disk.
        QTest::newRow("disk filled during the save") << "size=1m" << true;
    }
    void aSaveThatRunsOutOfSpaceIsUndone() {
        QFETCH(QString, options);
        QFETCH(bool, fillAfterCheck);
        const QString root = QString::fromStdString(belvix::testing::tmpfsRoot());
        QVERIFY(!root.isEmpty());
        mountPoint_ = QDir(root).filePath(QStringLiteral("disk-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(QDir().mkpath(mountPoint_));
        std::string error;
        if (!belvix::testing::mountTmpfs(mountPoint_.toStdString(), options.toStdString(), error))
            QSKIP(error.c_str());

        AppUnderTest app;
        app.chooseFile(sample());
        app.c().repairFile(nullptr);
        QVERIFY(app.waitForScreen(screen::kResults) && app.waitForRun());
        const auto files = *app.c().arrayFiles();
        QVERIFY(files.size() > 3);
        QList<QByteArray> before;
        for (const auto& record : files) before << readAll(QString::fromStdString(record.filePath));

        const QString filler = QDir(mountPoint_).filePath(QStringLiteral("other program's file"));
        if (fillAfterCheck) {
            app.c().setFreeSpaceQuery([filler](const std::string& path) {
                const uint64_t free = belvix::files::systemFreeSpace(path);
                // Leaves about 100 KiB, less than the salvage needs (a filler
                // not written lets the save through, which the test catches).
                (void)belvix::files::createFile(filler.toStdString(),
                                                std::vector<uint8_t>(size_t(free - 100 * 1024), 1));
                return free;
            });
        }
        app.ui.saveAnswers.push_back({kPanelOk, mountPoint_});
        app.c().saveFile(nullptr);
        QVERIFY(app.ui.alerts.isEmpty());  // the check let it start
        QVERIFY(app.waitForSave());

        QCOMPARE(app.screen(), screen::kSaving);
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("The salvaged files could not be saved."));
        QVERIFY2(app.ui.sheets[0].informative.contains(QStringLiteral("No space left on device")),
                 qPrintable(app.ui.sheets[0].informative));
        QVERIFY(app.c().saveProgressBar->doubleValue() < double(files.size()));
        // Nothing of the save is left on the disk.
        const QStringList left = QDir(mountPoint_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(left, fillAfterCheck ? QStringList{QFileInfo(filler).fileName()} : QStringList{});

        QVERIFY(app.ui.dismissSheet());
        QCOMPARE(app.screen(), screen::kResults);
        QVERIFY(!app.c().isSaving());
        QCOMPARE(app.c().tableView->numberOfRows(), int(files.size()));
        for (int i = 0; i < int(files.size()); ++i)
            QCOMPARE(readAll(QString::fromStdString(files[size_t(i)].filePath)), before[i]);
    }
};

int main(int argc, char** argv) {
    const int status = belvix::testing::runInTmpfsSandbox(argc, argv, [](int count, char** args) {
        QApplication application(count, args);
        SaveDiskTest test;
        return QTest::qExec(&test, count, args);
    });
    belvix::app::test::waitForOtherThreadsToExit();
    return status;
}

#include "SaveDiskTest.moc"
