#include "app/ScreenshotTour.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <cstdio>

#include "app/Identifiers.h"
#include "app/RunGate.h"
#include "app/ScriptedUi.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/UiServices.h"
#include "app/Widgets.h"
#include "app/WindowLayout.h"

namespace belvix::app {

namespace {

bool waitFor(const std::function<bool()>& condition) { return waitUntil(condition, 20000); }

void settle() {
    for (int i = 0; i < 10; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
}

bool isControl(QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w) ||
           qobject_cast<QProgressBar*>(w);
}

// The number of faults: the window or a visible control outside the screen,
// or a control cut off by its parent (a scroll area scrolled, a window too
// small for its layout).
int checkOnScreen(QWidget* window, const QString& what) {
    int faults = 0;
    const QRect screen = window->screen()->geometry();
    if (!screen.contains(window->frameGeometry())) {
        std::printf("FAULT %s: the window (%d,%d %dx%d with its frame) is not inside the screen %dx%d\n",
                    qPrintable(what), window->frameGeometry().x(), window->frameGeometry().y(),
                    window->frameGeometry().width(), window->frameGeometry().height(), screen.width(), screen.height());
        ++faults;
    }
    int controls = 0;
    const auto children = window->findChildren<QWidget*>();
    for (QWidget* w : children) {
        if (!w->isVisible() || !isControl(w)) continue;
        // The parts of a table (its corner button, header) belong to it.
        bool part = false;
        for (QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget())
            if (qobject_cast<QAbstractItemView*>(up)) part = true;
        if (part) continue;
        ++controls;
        const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
        const bool inside = screen.contains(global);
        const bool whole = w->visibleRegion().boundingRect() == w->rect();
        if (inside && whole) continue;
        const QString name = w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName();
        std::printf("FAULT %s: %s \"%s\" at %d,%d %dx%d is %s\n", qPrintable(what), w->metaObject()->className(),
                    qPrintable(name), global.x(), global.y(), global.width(), global.height(),
                    inside ? "cut off" : "outside the screen");
        ++faults;
    }
    std::printf("%s: %d controls checked, %d faults (screen %dx%d, window %dx%d)\n", qPrintable(what), controls, faults,
                screen.width(), screen.height(), window->width(), window->height());
    return faults;
}

bool store(QWidget* widget, const QString& path, bool wholeScreen) {
    settle();
    const QPixmap picture = wholeScreen ? widget->screen()->grabWindow(0) : widget->grab();
    const bool ok = picture.save(path);
    std::printf("%s %s\n", ok ? "stored" : "could not store", qPrintable(path));
    return ok;
}

}  // namespace

int runScreenshotTour(TarvikRepairPSD_AppDelegate& controller, WindowLayout& layout, const QString& folder,
                      const QString& document, bool checkScreens) {
    QDir().mkpath(folder);
    // The save panel is answered as a user of the tour would: with a folder
    // in the (scratch) home folder of the tour.
    ScriptedUi ui;
    const QString documentPath = QFileInfo(document).absoluteFilePath();
    ui.saveAnswers.push_back({kPanelOk, QDir::home().filePath(QStringLiteral("Documents/Repaired PSD Files"))});
    controller.setUiServices(&ui);

    // Hold the run at its first write past a third of the document, so that
    // the repair screen shows a run under way.
    RunGate gate;
    gate.install(controller, 0.33);
    // The controller outlives the tour: however the tour ends, it lets go of
    // the tour's answerer and gate.
    struct LetGo {
        TarvikRepairPSD_AppDelegate& controller;
        ~LetGo() {
            controller.setUiServices(nullptr);
            controller.setEngineSetup(nullptr);
        }
    } letGo{controller};

    QWidget* window = layout.window.get();
    restoreWindowGeometry(window);
    window->show();
    waitFor([&] { return window->isVisible(); });
    settle();
    fitToScreen(window);  // now that the frame is known
    int failures = 0;
    auto shoot = [&](QWidget* shown, const QString& name) {
        failures += !store(shown, QDir(folder).filePath(name), checkScreens);
        if (checkScreens) failures += checkOnScreen(shown, name);
    };

    // As from the command line.
    controller.openDocument(documentPath);
    shoot(window, QStringLiteral("1-home.png"));

    controller.repairFile(nullptr);
    if (!gate.waitUntilHeld(15000)) std::printf("the run was not held; the repair screen shows its last state\n");
    shoot(window, QStringLiteral("2-repair.png"));
    gate.release();

    if (!waitFor([&] { return controller.tabView->identifierOfSelectedItem() == screen::kResults; })) {
        std::fprintf(stderr, "the run did not reach the results screen\n");
        return 1;
    }
    waitFor([&] { return !controller.isRunExecuting(); });
    if (controller.tableView->numberOfRows() > 0) controller.tableView->selectRow(0);
    shoot(window, QStringLiteral("3-results.png"));

    controller.previewImage(nullptr);
    waitFor([&] { return layout.previewWindow->isVisible(); });
    settle();
    fitToScreen(layout.previewWindow);
    shoot(layout.previewWindow, QStringLiteral("5-preview.png"));
    layout.previewWindow->hide();

    // A layer as the user made it: the sample's "Sun", a disc with its
    // transparency over the checkerboard (else the first layer file).
    if (const auto files = controller.arrayFiles()) {
        int row = -1;
        for (size_t i = 0; i < files->size(); ++i) {
            const belvix::FileRecord& f = (*files)[i];
            if (f.kind != "layer") continue;
            if (row < 0 || f.layerName.rfind("Sun", 0) == 0) row = static_cast<int>(i);
            if (f.layerName.rfind("Sun", 0) == 0) break;
        }
        if (row >= 0) {
            controller.tableView->selectRow(row);
            shoot(window, QStringLiteral("3-results-layer.png"));
            controller.previewImage(nullptr);
            waitFor([&] { return layout.previewWindow->isVisible(); });
            settle();
            fitToScreen(layout.previewWindow);
            shoot(layout.previewWindow, QStringLiteral("6-layer-preview.png"));
            layout.previewWindow->hide();
        }
    }

    controller.saveFile(nullptr);
    waitFor([&] { return !ui.sheets.isEmpty(); });
    shoot(window, QStringLiteral("4-saving.png"));
    ui.dismissSheet();
    // Home again, with where the files went.
    shoot(window, QStringLiteral("7-home-after-save.png"));
    return failures == 0 ? 0 : 1;
}

}  // namespace belvix::app
