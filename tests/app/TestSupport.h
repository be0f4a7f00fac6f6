// What the application tests share: a window set up the way the program sets
// it up, answered by the scripted user (app/ScriptedUi.h; the engine is held
// at a write by app/RunGate.h), and small file helpers.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

#include <QPushButton>

#include "app/HoverButton.h"
#include "app/Identifiers.h"
#include "app/RunGate.h"
#include "app/ScriptedUi.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/UiServices.h"
#include "app/Widgets.h"
#include "app/WindowLayout.h"

namespace belvix::app::test {

// Tests that run the controller keep its work folder in Qt's test-mode data
// folder, under the application's own name, and empty it after each test.
inline void useTestDataFolder() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("belvix-psd-repair"));
}
inline void removeTestDataFolder() {
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
    QSettings().clear();
}

// A controller with its real window, answered by a ScriptedUi.
struct AppUnderTest {
    ScriptedUi ui;
    std::unique_ptr<TarvikRepairPSD_AppDelegate> controller;
    WindowLayout layout;

    AppUnderTest() : controller(std::make_unique<TarvikRepairPSD_AppDelegate>()) {
        controller->setUiServices(&ui);
        layout = loadMainWindow(*controller);
        layout.window->show();
    }
    ~AppUnderTest() {
        controller.reset();  // stops and joins its background work first
        layout.window.reset();
    }
    TarvikRepairPSD_AppDelegate& c() { return *controller; }
    QString screen() const { return controller->tabView->identifierOfSelectedItem(); }

    void chooseFile(const QString& path) {
        ui.openAnswers.push_back({kPanelOk, path});
        controller->selectCorruptFile(layout.chooseFileButton);
    }
    // Waits until the background run has returned.
    bool waitForRun() {
        if (!controller->isRunExecuting()) return true;
        QSignalSpy returned(controller.get(), &TarvikRepairPSD_AppDelegate::runReturned);
        return returned.wait(20000);
    }
    bool waitForScreen(const QString& identifier) {
        for (int i = 0; i < 4000 && screen() != identifier; ++i) QTest::qWait(5);
        return screen() == identifier;
    }
    bool waitForSave() {
        if (!controller->isSaveExecuting()) return true;
        QSignalSpy returned(controller.get(), &TarvikRepairPSD_AppDelegate::saveReturned);
        return returned.wait(20000);
    }
};

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace belvix::app::test

namespace belvix::app {
// How QCOMPARE prints an alert's button.
inline char* toString(const AlertButton& button) {
    const QString text = button.text.isEmpty() ? QStringLiteral("(standard)") : button.text;
    return QTest::toString(QStringLiteral("%1 role %2").arg(text).arg(int(button.role)));
}
}  // namespace belvix::app
