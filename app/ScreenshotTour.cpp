#include "app/ScreenshotTour.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/UiServices.h"
#include "app/Widgets.h"
#include "resources/layout/WindowLayout.h"

namespace belvix::app {

namespace {

// Answers every panel and alert at once, the way a user of the tour would.
class TourUi : public UiServices {
public:
    QString document;
    QString saveFolder;
    std::function<void()> pendingSheet;

    void beginOpenPanel(QWidget*, const OpenPanelRequest&, PanelCompletion done) override { done(kPanelOk, document); }
    void beginSavePanel(QWidget*, const SavePanelRequest&, PanelCompletion done) override { done(kPanelOk, saveFolder); }
    int runAlert(const QString&, const QString&, const QStringList&) override { return 0; }
    void beginSheetAlert(QWidget*, const QString&, const QString&, const QString&, const QPixmap&,
                         std::function<void()> d) override {
        pendingSheet = std::move(d);
    }
    bool confirm(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return true; }
    bool openFile(const QString&) override { return true; }
    bool launchApplication(const QString&) override { return false; }
    bool isConnectedToInternet() override { return false; }
    void terminate() override {}
};

// Holds the engine at one of its writes until the picture is taken.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
};

bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void settle() {
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

bool store(QWidget* widget, const QString& path) {
    settle();
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "stored" : "could not store", qPrintable(path));
    return ok;
}

}  // namespace

int runScreenshotTour(TarvikRepairPSD_AppDelegate& controller, WindowLayout& layout, const QString& folder,
                      const QString& document) {
    QDir().mkpath(folder);
    TourUi ui;
    ui.document = QFileInfo(document).absoluteFilePath();
    // Saved into the (scratch) home folder of the tour, as a user would.
    ui.saveFolder = QDir::home().filePath(QStringLiteral("Documents/Repaired PSD Files"));
    controller.setUiServices(&ui);

    // Hold the run at its first write past a third of the document, so that
    // the repair screen shows a run under way.
    auto gate = std::make_shared<Gate>();
    controller.setEngineSetup([gate](belvix::Repair& engine) {
        belvix::Repair* running = &engine;
        engine.setFreeSpaceQuery([gate, running](const std::string& path) {
            const double done = running->fileSize > 0 ? running->offsetForProgressBar / double(running->fileSize) : 0;
            std::unique_lock<std::mutex> lock(gate->mutex);
            if (!gate->released && done >= 0.33 && done < 1.0) {
                gate->holding = true;
                gate->changed.notify_all();
                gate->changed.wait(lock, [&] { return gate->released; });
            }
            return belvix::files::systemFreeSpace(path);
        });
    });
    auto release = [gate] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    };

    QWidget* window = layout.window.get();
    window->show();
    window->move(0, 0);
    waitFor([&] { return window->isVisible(); });
    int failures = 0;

    controller.selectCorruptFile(nullptr);
    failures += !store(window, QDir(folder).filePath(QStringLiteral("1-home.png")));

    controller.repairFile(nullptr);
    const bool held = waitFor([&] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        return gate->holding;
    }, 15000);
    if (!held) std::printf("the run was not held; the repair screen shows its last state\n");
    failures += !store(window, QDir(folder).filePath(QStringLiteral("2-repair.png")));
    release();

    if (!waitFor([&] { return controller.tabView->identifierOfSelectedItem() == QLatin1String("2"); })) {
        std::fprintf(stderr, "the run did not reach the results screen\n");
        return 1;
    }
    waitFor([&] { return !controller.isRunExecuting(); });
    if (controller.tableView->numberOfRows() > 0) controller.tableView->selectRow(0);
    failures += !store(window, QDir(folder).filePath(QStringLiteral("3-results.png")));

    controller.previewImage(nullptr);
    layout.previewWindow->move(120, 80);
    failures += !store(layout.previewWindow, QDir(folder).filePath(QStringLiteral("5-preview.png")));
    layout.previewWindow->hide();

    controller.saveFile(nullptr);
    waitFor([&] { return static_cast<bool>(ui.pendingSheet); });
    failures += !store(window, QDir(folder).filePath(QStringLiteral("4-saving.png")));
    if (ui.pendingSheet) {
        auto dismiss = std::move(ui.pendingSheet);
        dismiss();
    }
    controller.setUiServices(nullptr);
    return failures == 0 ? 0 : 1;
}

}  // namespace belvix::app
