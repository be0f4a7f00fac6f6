// What the application tests share: an answerer for panels and alerts that
// the tests script, a gate that holds the engine at one of its writes, and a
// window set up the way the program sets it up.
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

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <QPushButton>

#include "app/HoverButton.h"
#include "app/Identifiers.h"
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

struct AlertRecord {
    QString title;
    QString text;
    AlertButtons buttons;
};

struct ConfirmRecord {
    QString title;
    QString text;
    QString destructive;
    QString keep;
};

struct SheetRecord {
    QString message;
    QString informative;
    QString button;
    bool hasIcon = false;
    std::function<void()> dismiss;
};

// Panels are answered from queues the test fills (an empty queue cancels);
// application-modal alerts are recorded and answered at once; sheets stay
// pending until the test dismisses them, as a user would later.
class ScriptedUi : public UiServices {
public:
    std::deque<std::pair<int, QString>> openAnswers;
    std::deque<std::pair<int, QString>> saveAnswers;
    std::deque<QMessageBox::ButtonRole> alertAnswers;  // per alert; the first button's role when empty
    std::deque<bool> confirmAnswers;  // per question; false (keep) when empty
    QList<ConfirmRecord> confirmations;
    QList<OpenPanelRequest> openRequests;
    QList<SavePanelRequest> saveRequests;
    QList<AlertRecord> alerts;
    QList<SheetRecord> sheets;  // pending ones
    QStringList openedFiles;
    QStringList launched;
    bool connected = true;
    int terminations = 0;

    void beginOpenPanel(QWidget*, const OpenPanelRequest& request, PanelCompletion done) override {
        openRequests << request;
        auto answer = take(openAnswers);
        done(answer.first, answer.second);
    }
    void beginSavePanel(QWidget*, const SavePanelRequest& request, PanelCompletion done) override {
        saveRequests << request;
        auto answer = take(saveAnswers);
        done(answer.first, answer.second);
    }
    QMessageBox::ButtonRole runAlert(const QString& title, const QString& text,
                                     const AlertButtons& buttons = kOkButton) override {
        alerts << AlertRecord{title, text, buttons};
        if (alertAnswers.empty()) return buttons.isEmpty() ? QMessageBox::RejectRole : buttons.front().role;
        const QMessageBox::ButtonRole answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }
    void beginSheetAlert(QWidget*, const QString& message, const QString& informative, const QString& button,
                         const QPixmap& icon, std::function<void()> dismissed) override {
        sheets << SheetRecord{message, informative, button, !icon.isNull(), std::move(dismissed)};
    }
    bool confirm(QWidget*, const QString& title, const QString& text, const QString& destructive,
                 const QString& keep) override {
        confirmations << ConfirmRecord{title, text, destructive, keep};
        if (confirmAnswers.empty()) return false;
        const bool answer = confirmAnswers.front();
        confirmAnswers.pop_front();
        return answer;
    }
    bool openFile(const QString& path) override {
        openedFiles << path;
        return true;
    }
    bool launchApplication(const QString& path) override {
        launched << path;
        return true;
    }
    bool isConnectedToInternet() override { return connected; }
    void terminate() override { ++terminations; }

    // Dismisses the oldest pending sheet; false when there is none.
    bool dismissSheet() {
        if (sheets.isEmpty()) return false;
        SheetRecord sheet = sheets.takeFirst();
        sheet.dismiss();
        return true;
    }

private:
    static std::pair<int, QString> take(std::deque<std::pair<int, QString>>& answers) {
        if (answers.empty()) return {kPanelCancel, QString()};
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Holds the engine's run thread inside the free-space query of its first
// guarded write until released; the query then answers `freeSpace`.
class RunGate {
public:
    void install(TarvikRepairPSD_AppDelegate& controller, uint64_t freeSpace = UINT64_MAX / 2) {
        controller.setEngineSetup([this, freeSpace](belvix::Repair& engine) {
            engine.setFreeSpaceQuery([this, freeSpace](const std::string&) {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!released_) {
                    holding_ = true;
                    changed_.notify_all();
                    changed_.wait(lock, [this] { return released_; });
                }
                return freeSpace;
            });
        });
    }
    // Waits (processing events) until the run is held.
    bool waitUntilHeld() {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (holding_) return true;
            }
            QTest::qWait(5);
        }
        return false;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    ~RunGate() { release(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
};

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
