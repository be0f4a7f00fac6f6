// Help and the update check, against property lists served on 127.0.0.1.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/ApplicationMain.h"
#include "app/PropertyList.h"
#include "PlistServer.h"
#include "TestMain.h"
#include "TestSupport.h"

using namespace belvix::app;
using namespace belvix::app::test;

namespace {

const QString kNewer = QStringLiteral("A newer version of Belvix PSD Repair is available");

AppConfig configFor(const QString& plistUrl, const QString& installRoot) {
    AppConfig config = AppConfig::forProgramFolder(QDir(installRoot).filePath("bin"));
    config.information.insert("CFBundleShortVersionString", "1.1");
    if (!plistUrl.isNull()) config.information.insert("cloudPlistUrl", plistUrl);
    else config.information.remove("cloudPlistUrl");
    return config;
}

}  // namespace

class UpdateTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        loadApplicationResources();
    }

    // Which alert each published list gives, when asked (button) and after
    // launch (no sender).
    void outcomes_data() {
        QTest::addColumn<QByteArray>("published");  // null: list without the key; "404": not there
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("title");  // empty: no alert at all
        QTest::newRow("same version, after launch") << QByteArray("1.1") << false << QString();
        QTest::newRow("same version, asked") << QByteArray("1.1") << true << "App Up to date";
        QTest::newRow("other version, after launch") << QByteArray("1.2") << false << kNewer;
        QTest::newRow("lower version, asked") << QByteArray("1.0") << true << kNewer;
        QTest::newRow("no version key, asked") << QByteArray() << true << "App Up to date";
        QTest::newRow("no version key, after launch") << QByteArray() << false << QString();
        QTest::newRow("list missing, asked") << QByteArray("404") << true << "App Up to date";
    }
    void outcomes() {
        QFETCH(QByteArray, published);
        QFETCH(bool, asked);
        QFETCH(QString, title);
        PlistServer server;
        if (published != "404") server.bodies["/psd/latest.plist"] = plistWithVersion(published);
        QTemporaryDir install;
        AppUnderTest app;
        app.c().setAppConfig(configFor(server.url("/psd/latest.plist"), install.path()));
        app.ui.alertAnswers.push_back(1);  // "NO" if asked to update
        app.c().checkForUpdate(asked ? app.layout.updateButton : nullptr);
        QCOMPARE(server.requested, QList<QByteArray>({"/psd/latest.plist"}));
        if (title.isEmpty()) {
            QVERIFY(app.ui.alerts.isEmpty());
            return;
        }
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, title);
        if (title == kNewer) {
            QCOMPARE(app.ui.alerts[0].text, QStringLiteral("Do you want to update?"));
            QCOMPARE(app.ui.alerts[0].buttons, QStringList({"YES", "NO"}));
        } else {
            QCOMPARE(app.ui.alerts[0].text, QStringLiteral("Your app is up to date."));
            QCOMPARE(app.ui.alerts[0].buttons, QStringList({"OK"}));
        }
        QVERIFY(app.ui.launched.isEmpty());
    }

    void yesStartsTheUpdaterOnlyWhenItExists_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("launches");
        QTest::newRow("installed, YES") << true << 0 << true;
        QTest::newRow("installed, NO") << true << 1 << false;
        QTest::newRow("missing, YES") << false << 0 << false;
    }
    void yesStartsTheUpdaterOnlyWhenItExists() {
        QFETCH(bool, installed);
        QFETCH(int, answer);
        QFETCH(bool, launches);
        PlistServer server;
        server.bodies["/latest.plist"] = plistWithVersion("2.0");
        QTemporaryDir install;
        AppUnderTest app;
        const AppConfig config = configFor(server.url("/latest.plist"), install.path());
        if (installed) {
            QVERIFY(QDir().mkpath(QFileInfo(config.updaterPath).absolutePath()));
            QVERIFY(writeFile(config.updaterPath, "#!/bin/sh\n"));
            QVERIFY(QFile::setPermissions(config.updaterPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        app.c().setAppConfig(config);
        app.ui.alertAnswers.push_back(answer);
        app.c().checkForUpdate(app.layout.updateButton);
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, kNewer);
        QCOMPARE(app.ui.launched, launches ? QStringList({config.updaterPath}) : QStringList());
    }

    void spacesInTheAddressAreEscaped() {
        PlistServer server;
        server.bodies["/with%20space/latest.plist"] = plistWithVersion("1.1");
        QTemporaryDir install;
        AppUnderTest app;
        app.c().setAppConfig(configFor(server.url("/with space/latest.plist"), install.path()));
        QVERIFY(!app.c().checkUpdate());
        QCOMPARE(server.requested, QList<QByteArray>({"/with%20space/latest.plist"}));
    }

    void offlineSaysSoEvenAfterLaunch() {
        PlistServer server;
        AppUnderTest app;
        app.ui.connected = false;
        QTemporaryDir install;
        app.c().setAppConfig(configFor(server.url("/latest.plist"), install.path()));
        app.c().applicationDidFinishLaunching();
        QVERIFY(app.ui.alerts.isEmpty());  // not at once: half a second later
        QTRY_COMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, QStringLiteral("No Internet"));
        QCOMPARE(app.ui.alerts[0].text, QStringLiteral("System is not connected to internet."));
        QCOMPARE(app.ui.alerts[0].buttons, QStringList({"OK"}));
        QVERIFY(server.requested.isEmpty());
    }

    void unansweredOrMissingAddressCountsAsUpToDate_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no address configured") << "none";
        QTest::newRow("server never answers") << "silent";
        QTest::newRow("not a url") << "garbage";
    }
    void unansweredOrMissingAddressCountsAsUpToDate() {
        QFETCH(QString, kind);
        PlistServer server;
        server.silentPath = "/hang.plist";
        QTemporaryDir install;
        AppUnderTest app;
        QString url;
        if (kind == "silent") url = server.url("/hang.plist");
        if (kind == "garbage") url = QStringLiteral("http://[::1");
        app.c().setAppConfig(configFor(url, install.path()));
        app.c().setUpdateTimeoutMs(300);
        app.c().checkForUpdate(app.layout.updateButton);
        QCOMPARE(app.ui.alerts.size(), 1);
        QCOMPARE(app.ui.alerts[0].title, QStringLiteral("App Up to date"));
    }

    void helpOpensThePageBesideTheProgram() {
        QTemporaryDir install;
        AppUnderTest app;
        const AppConfig config = configFor(QString(), install.path());
        QCOMPARE(config.helpPagePath, QDir(install.path()).filePath("share/belvix-psd-repair/HTML/index.html"));
        app.c().setAppConfig(config);
        app.c().help(app.layout.helpButton);  // missing page: nothing
        QVERIFY(app.ui.openedFiles.isEmpty());
        QVERIFY(QDir().mkpath(QFileInfo(config.helpPagePath).absolutePath()));
        QVERIFY(writeFile(config.helpPagePath, "<html></html>"));
        QTest::mouseClick(app.layout.helpButton, Qt::LeftButton);
        QCOMPARE(app.ui.openedFiles, QStringList({config.helpPagePath}));
    }

    void theInstalledFilesAreFoundBesideTheProgram() {
        // The build tree is laid out like an installation.
        const AppConfig config = AppConfig::forProgramFolder(QStringLiteral(BELVIX_PROGRAM_DIR));
        QVERIFY(QFileInfo(config.helpPagePath).isFile());
        const QByteArray page = readAll(config.helpPagePath);
        QVERIFY(page.contains("Belvix PSD Repair"));
        QVERIFY(page.contains("Save All"));
        QVERIFY(config.infoValue("cloudPlistUrl").startsWith("https://"));
        QCOMPARE(config.infoValue("CFBundleShortVersionString"), QStringLiteral(BELVIX_APP_VERSION));
    }

    void settingsAndPropertyLists() {
        const auto settings = parseSettings("# comment\n cloudPlistUrl = http://a b/c?d=1,2 \n\nbroken line\n=x\n");
        QCOMPARE(settings.value("cloudPlistUrl"), QStringLiteral("http://a b/c?d=1,2"));
        QCOMPARE(settings.size(), 1);
        const auto list = parsePropertyList(plistWithVersion("3.4.5"));
        QVERIFY(list);
        QCOMPARE(list->value("CFBundleShortVersionString"), QStringLiteral("3.4.5"));
        QCOMPARE(list->value("CFBundleName"), QStringLiteral("Belvix PSD Repair"));
        QVERIFY(!parsePropertyList("<html><body>not a list</body></html>"));
        QVERIFY(!parsePropertyList("<plist><dict><key>a</key><string>b</dict></plist>"));
        QVERIFY(!parsePropertyList(""));
    }
};

BELVIX_QTEST_MAIN(UpdateTest)
#include "UpdateTest.moc"
