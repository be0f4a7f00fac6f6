// Help and the update check, against property lists served on 127.0.0.1.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "app/ApplicationMain.h"
#include "app/PropertyList.h"
#include "app/UpdateCheck.h"
#include "PlistServer.h"
#include "TestMain.h"
#include "TestSupport.h"

using namespace belvix::app;
using namespace belvix::app::test;

namespace {

// The tests compare these titles exactly, and outcomes() also uses them to pick which text check
// applies to a row, so they must match the alerts letter for letter.
const QString kNewer = QStringLiteral("A newer version of Belvix PSD Repair is available");
const QString kUnreachable = QStringLiteral("Cannot Reach the Update Server");

// Runs one check to its end; false when it did not end within 10 s.
bool checkAndWait(AppUnderTest& app, QObject* sender) {
    // The spy is connected before the check starts, so an end signalled from inside
    // checkForUpdate() is counted too. That is what count() is for: wait() looks only for a new
    // signal and would sit out its full 10 s after one that had already come.
    QSignalSpy ended(app.controller.get(), &TarvikRepairPSD_AppDelegate::updateCheckEnded);
    app.c().checkForUpdate(sender);
    return ended.count() > 0 || ended.wait(10000);
}

// Builds the settings of a program in installRoot/bin, so the updater and help paths fall inside
// the test's temporary folder. The running version is pinned to 1.1, which the published versions
// in the tests are measured against.
AppConfig configFor(const QString& plistUrl, const QString& installRoot) {
    AppConfig config = AppConfig::forProgramFolder(QDir(installRoot).filePath("bin"));
    config.information.insert("CFBundleShortVersionString", "1.1");
    // A null address means that the key is absent, which is not the same as present but empty. It
    // is removed explicitly because forProgramFolder() may already have filled it in.
    if (!plistUrl.isNull()) config.information.insert("cloudPlistUrl", plistUrl);
    else config.information.remove("cloudPlistUrl");
    return config;
}

}  // namespace

// The class has no fields: each test builds the server, folder and application it needs as locals,
// so no test depends on another having run. A slot ending in _data supplies the rows for the slot
// of the same name, which runs once per row.
class UpdateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Test mode moves Qt's standard writable folders to separate test locations, so a run does
        // not touch the user's own settings.
        QStandardPaths::setTestModeEnabled(true);
        loadApplicationResources();
    }

    // Which alert each published list gives, when asked (button) and after
    // launch (no sender): after launch only news is told.
    void outcomes_data() {
        QTest::addColumn<QByteArray>("published");  // null: list without the key; "404": not there
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("title");  // empty: no alert at all
        QTest::newRow("same version, after launch") << QByteArray("1.1") << false << QString();
        QTest::newRow("same version, asked") << QByteArray("1.1") << true << "App Up to date";
        QTest::newRow("newer version, after launch") << QByteArray("1.2") << false << kNewer;
        // 1.1.1 against 1.1 compares as 1.1.1 against 1.1.0: the first two parts tie and the
        // third, 1 over 0, makes it newer.
        QTest::newRow("newer by order, asked") << QByteArray("1.1.1") << true << kNewer;
        QTest::newRow("older version, asked") << QByteArray("1.0") << true << "App Up to date";
        // The second part decides, 0 against 1, so the 9 after it cannot make 1.0.9 newer than
        // 1.1.
        QTest::newRow("older version, after launch") << QByteArray("1.0.9") << false << QString();
        QTest::newRow("no version key, asked") << QByteArray() << true << kUnreachable;
        QTest::newRow("no version key, after launch") << QByteArray() << false << QString();
        QTest::newRow("list missing, asked") << QByteArray("404") << true << kUnreachable;
        QTest::newRow("list missing, after launch") << QByteArray("404") << false << QString();
    }
    void outcomes() {
        QFETCH(QByteArray, published);
        QFETCH(bool, asked);
        QFETCH(QString, title);
        PlistServer server;
        // For "404" no body is registered, so the server has nothing at that path. The request
        // itself must still arrive, as the check of server.requested below expects for every row.
        if (published != "404") server.bodies["/psd/latest.plist"] = plistWithVersion(published);
        QTemporaryDir install;
        AppUnderTest app;
        app.c().setAppConfig(configFor(server.url("/psd/latest.plist"), install.path()));
        // The sender is all that separates the two modes: the button stands for a user who asked,
        // a null pointer for the check after launch.
        QVERIFY(checkAndWait(app, asked ? app.layout.updateButton : nullptr));
        // Exactly one request proves that the server was really consulted. Without this, the rows
        // that expect no alert would also pass if the check had never run.
        QCOMPARE(server.requested, QList<QByteArray>({"/psd/latest.plist"}));
        if (title.isEmpty()) {
            QVERIFY(app.ui.alerts.isEmpty());
            return;
        }
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, title);
        QCOMPARE(app.ui.alerts[0].buttons, kOkButton);  // no updater installed: nothing to say yes to
        if (title == kNewer) {
            // For the row with 1.2 the text must begin "Version 1.2 is available; this is version
            // 1.1." Only the beginning is compared, so more text may follow.
            QVERIFY(app.ui.alerts[0].text.startsWith(
                QStringLiteral("Version %1 is available; this is version 1.1.").arg(QString::fromLatin1(published))));
        } else if (title == kUnreachable) {
            // The failure text has to name the host that was tried, here the local test server.
            QVERIFY(app.ui.alerts[0].text.contains(QStringLiteral("127.0.0.1")));
        } else {
            QCOMPARE(app.ui.alerts[0].text, QStringLiteral("Your app is up to date."));
        }
        QVERIFY(app.ui.launched.isEmpty());
    }

    void versionsCompareByOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "1.1" << "1.1" << 0;
        QTest::newRow("missing part is 0") << "1.1" << "1.1.0" << 0;
        // Parts compare as numbers, so 10 is above 9. As text "1.10" would sort before "1.9",
        // because the character 1 comes before 9.
        QTest::newRow("numeric, not text") << "1.10" << "1.9" << 1;
        QTest::newRow("older") << "1.0" << "1.1" << -1;
        // The first differing part settles it: 2 is above 1, whatever the 99s after it say.
        QTest::newRow("major") << "2" << "1.99.99" << 1;
        QTest::newRow("suffix ignored") << "1.2beta" << "1.2" << 0;
    }
    void versionsCompareByOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(compareVersions(a, b), order);
        // Swapping the arguments must flip the sign. Both comparisons are for equality, so the
        // result has to be exactly -1, 0 or 1, not just any negative or positive number.
        QCOMPARE(compareVersions(b, a), -order);
    }

    // The window keeps answering while the server is slow or silent: the
    // check returns at once and a timer keeps firing until its answer.
    void theWindowStaysResponsive_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("slow server, newer version") << "slow" << kNewer;
        QTest::newRow("server never answers") << "silent" << kUnreachable;
    }
    void theWindowStaysResponsive() {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        PlistServer server;
        server.bodies["/latest.plist"] = plistWithVersion("9.0");
        // The delay of 700 ms lies below the 1200 ms timeout set further down, so the slow row
        // still gets its answer. The silent row can end only through the timeout.
        server.delayMs = 700;
        server.silentPath = "/hang.plist";
        QTemporaryDir install;
        AppUnderTest app;
        app.c().setAppConfig(configFor(server.url(kind == "slow" ? "/latest.plist" : "/hang.plist"), install.path()));
        app.c().setUpdateTimeoutMs(1200);
        int ticks = 0;
        QTimer timer;
        // The timer fires only while the event loop runs, so the tick count measures how long the
        // window could have handled events. The counter is declared before the timer and therefore
        // outlives it.
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        QSignalSpy ended(app.controller.get(), &TarvikRepairPSD_AppDelegate::updateCheckEnded);
        QElapsedTimer clock;
        clock.start();
        app.c().checkForUpdate(app.layout.updateButton);
        // A check that waited for the server inside the call would take at least the 700 ms delay,
        // so 200 ms tells the two apart with room for a slow machine.
        QVERIFY(clock.elapsed() < 200);  // returned at once
        QVERIFY(app.c().isCheckingForUpdate());
        // A second press while it runs starts no second check.
        app.c().checkForUpdate(app.layout.updateButton);
        QVERIFY(ended.wait(10000));
        // A 10 ms timer can tick about 70 times in 700 ms. Asking for 30 leaves slack for a loaded
        // machine, yet a blocked event loop would fall far short. The count is printed on failure.
        QVERIFY2(ticks >= 30, qPrintable(QString::number(ticks)));  // about 700 ms of ticks or more
        // Together with the single alert below, this shows that the second press was dropped,
        // neither run alongside the first check nor queued after it.
        QCOMPARE(server.requested.size(), 1);
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, title);
    }

    void theCheckAtLaunchCanBeTurnedOff() {
        PlistServer server;
        server.bodies["/latest.plist"] = plistWithVersion("9.0");
        QTemporaryDir install;
        QVERIFY(QDir().mkpath(install.filePath("share/belvix-psd-repair")));
        // The settings file lies in share/ next to bin/, where forProgramFolder() looks for it.
        // This test skips configFor() so that the address and the switch both come from the file.
        QVERIFY(writeFile(install.filePath("share/belvix-psd-repair/belvix-psd-repair.conf"),
                          "cloudPlistUrl = " + server.url("/latest.plist").toUtf8() + "\ncheckForUpdates = false\n"));
        const AppConfig config = AppConfig::forProgramFolder(install.filePath("bin"));
        QVERIFY(!config.checkAtLaunch);
        AppUnderTest app;
        app.c().setAppConfig(config);
        app.c().applicationDidFinishLaunching();
        // An absence can only be shown by waiting: the pause runs the event loop long enough for a
        // delayed check at launch to reach the server.
        QTest::qWait(900);
        QVERIFY(server.requested.isEmpty());
        // The button still asks.
        QVERIFY(checkAndWait(app, app.layout.updateButton));
        QCOMPARE(server.requested.size(), 1);
        QCOMPARE(app.ui.alerts.size(), 1);
        // The running version is not pinned to 1.1 here but is the program's own, so the published
        // 9.0 has to stay above it for this title to appear.
        QCOMPARE(app.ui.alerts[0].title, kNewer);
    }

    void yesStartsTheUpdaterOnlyWhenItExists_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QMessageBox::ButtonRole>("answer");
        QTest::addColumn<bool>("launches");
        QTest::newRow("installed, Update") << true << QMessageBox::AcceptRole << true;
        QTest::newRow("installed, Not Now") << true << QMessageBox::RejectRole << false;
        // The answer is yes here as well, to show that acceptance alone launches nothing when
        // there is no updater.
        QTest::newRow("missing") << false << QMessageBox::AcceptRole << false;
    }
    void yesStartsTheUpdaterOnlyWhenItExists() {
        QFETCH(bool, installed);
        QFETCH(QMessageBox::ButtonRole, answer);
        QFETCH(bool, launches);
        PlistServer server;
        server.bodies["/latest.plist"] = plistWithVersion("2.0");
        QTemporaryDir install;
        AppUnderTest app;
        const AppConfig config = configFor(server.url("/latest.plist"), install.path());
        if (installed) {
            // The updater's path comes from the configuration itself, so the file is put exactly
            // where the program will look, and the same path is compared with the launch at the
            // end.
            QVERIFY(QDir().mkpath(QFileInfo(config.updaterPath).absolutePath()));
            QVERIFY(writeFile(config.updaterPath, "#!/bin/sh\n"));
            QVERIFY(QFile::setPermissions(config.updaterPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        app.c().setAppConfig(config);
        // The answer is queued before the check because the alert comes up while checkAndWait() is
        // still running, which leaves no later moment to supply it.
        app.ui.alertAnswers.push_back(answer);
        QVERIFY(checkAndWait(app, app.layout.updateButton));
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, kNewer);
        const AlertButtons question{{QMessageBox::AcceptRole, "Update"}, {QMessageBox::RejectRole, "Not Now"}};
        // The question is offered only with an updater in place. Otherwise the alert has a single
        // OK button and is plain news.
        QCOMPARE(app.ui.alerts[0].buttons, installed ? question : kOkButton);
        QCOMPARE(app.ui.launched, launches ? QStringList({config.updaterPath}) : QStringList());
    }

    void spacesInTheAddressAreEscaped() {
        PlistServer server;
        // The server is keyed by the path as it travels in the request, with the space as %20,
        // while the configured address below has a plain space.
        server.bodies["/with%20space/latest.plist"] = plistWithVersion("1.1");
        QTemporaryDir install;
        AppUnderTest app;
        app.c().setAppConfig(configFor(server.url("/with space/latest.plist"), install.path()));
        // The published 1.1 equals the running 1.1, so there is no update to report. checkUpdate()
        // is called directly and has its answer on return, so no signal is awaited.
        QVERIFY(!app.c().checkUpdate());
        QCOMPARE(server.requested, QList<QByteArray>({"/with%20space/latest.plist"}));
    }

    void offlineIsSaidOnlyWhenAsked() {
        PlistServer server;
        AppUnderTest app;
        // The server is up and only the reported connection state is off, so the empty request
        // list at the end shows that the state is consulted before anything is sent.
        app.ui.connected = false;
        QTemporaryDir install;
        app.c().setAppConfig(configFor(server.url("/latest.plist"), install.path()));
        app.c().applicationDidFinishLaunching();
        QTest::qWait(800);
        QVERIFY(app.ui.alerts.isEmpty());  // no alert at an offline launch
        app.c().checkForUpdate(app.layout.updateButton);
        // The alert is expected as soon as the call returns: offline, there is no answer to wait
        // for.
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, QStringLiteral("No Internet"));
        QCOMPARE(app.ui.alerts[0].text, QStringLiteral("System is not connected to internet."));
        QCOMPARE(app.ui.alerts[0].buttons, kOkButton);
        QVERIFY(server.requested.isEmpty());
    }

    void anUnusableAddressIsSaid_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no address configured") << "none";
        QTest::newRow("not a url") << "garbage";
    }
    void anUnusableAddressIsSaid() {
        QFETCH(QString, kind);
        QTemporaryDir install;
        AppUnderTest app;
        // The second address opens an IPv6 bracket and never closes it, so it does not parse as a
        // URL. The null string makes configFor() remove the key.
        app.c().setAppConfig(configFor(kind == "none" ? QString() : QStringLiteral("http://[::1"), install.path()));
        QVERIFY(checkAndWait(app, app.layout.updateButton));
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, kUnreachable);
        // The text names the setting, so the reader knows which entry to correct.
        QVERIFY(app.ui.alerts[0].text.contains(QStringLiteral("cloudPlistUrl")));
        // After launch: nothing.
        app.ui.alerts.clear();
        // The alerts were cleared first, so the emptiness checked next speaks for this second,
        // unasked check alone.
        QVERIFY(checkAndWait(app, nullptr));
        QVERIFY(app.ui.alerts.isEmpty());
    }

    void helpOpensThePageBesideTheProgram() {
        QTemporaryDir install;
        AppUnderTest app;
        const AppConfig config = configFor(QString(), install.path());
        // The path is compared as a string, so it must come out already resolved, without a
        // "bin/.." in the middle.
        QCOMPARE(config.helpPagePath, QDir(install.path()).filePath("share/belvix-psd-repair/HTML/index.html"));
        app.c().setAppConfig(config);
        app.c().help(app.layout.helpButton);  // missing page: nothing
        QVERIFY(app.ui.openedFiles.isEmpty());
        // The page is created after the configuration was set, so its existence has to be looked
        // up at each press and not remembered from setAppConfig().
        QVERIFY(QDir().mkpath(QFileInfo(config.helpPagePath).absolutePath()));
        QVERIFY(writeFile(config.helpPagePath, "<html></html>"));
        // A real click, unlike the direct call above, also covers the connection from the button
        // to help().
        QTest::mouseClick(app.layout.helpButton, Qt::LeftButton);
        QCOMPARE(app.ui.openedFiles, QStringList({config.helpPagePath}));
        QVERIFY(app.ui.sheets.isEmpty());
        // No program to show it: the window says so, and where the page is.
        app.ui.canOpenFiles = false;
        QTest::mouseClick(app.layout.helpButton, Qt::LeftButton);
        QCOMPARE(app.ui.sheets.size(), 1);
        QCOMPARE(app.ui.sheets[0].message, QStringLiteral("The help page couldn't be opened."));
        QVERIFY(app.ui.sheets[0].informative.contains(config.helpPagePath));
    }

    void theInstalledFilesAreFoundBesideTheProgram() {
        // The build tree is laid out like an installation.
        const AppConfig config = AppConfig::forProgramFolder(QStringLiteral(BELVIX_PROGRAM_DIR));
        QVERIFY(QFileInfo(config.helpPagePath).isFile());
        const QByteArray page = readAll(config.helpPagePath);
        QVERIFY(page.contains("Belvix PSD Repair"));
        QVERIFY(page.contains("Save All"));
        // Reads the address from the configuration laid out with the build, not one inserted by
        // configFor(), so this covers what the program itself would use.
        QVERIFY(config.infoValue("cloudPlistUrl").startsWith("https://"));
        QCOMPARE(config.infoValue("CFBundleShortVersionString"), QStringLiteral(BELVIX_APP_VERSION));
    }

    void settingsAndPropertyLists() {
        // Only the second line yields an entry. Its outer spaces go, and it splits at the first
        // equals sign, so the value keeps its inner space, its comma and the later "d=1". The
        // comment, the blank line, the line without an equals sign and the one with an empty key
        // are dropped, hence a size of 1.
        const auto settings = parseSettings("# comment\n cloudPlistUrl = http://a b/c?d=1,2 \n\nbroken line\n=x\n");
        QCOMPARE(settings.value("cloudPlistUrl"), QStringLiteral("http://a b/c?d=1,2"));
        QCOMPARE(settings.size(), 1);
        const auto list = parsePropertyList(plistWithVersion("3.4.5"));
        QVERIFY(list);
        QCOMPARE(list->value("CFBundleShortVersionString"), QStringLiteral("3.4.5"));
        QCOMPARE(list->value("CFBundleName"), QStringLiteral("Belvix PSD Repair"));
        // Three ways to be no property list: well-formed markup with the wrong root, a string
        // element that is never closed, and no input at all. Each must give an empty result, not a
        // partial list.
        QVERIFY(!parsePropertyList("<html><body>not a list</body></html>"));
        QVERIFY(!parsePropertyList("<plist><dict><key>a</key><string>b</dict></plist>"));
        QVERIFY(!parsePropertyList(""));
    }
};

BELVIX_QTEST_MAIN(UpdateTest)
#include "UpdateTest.moc"
