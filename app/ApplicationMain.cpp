/*
 * Starts the desktop program: reads the command line, makes sure there is a display, then creates
 * the application object, the controller and the window. From there it either runs the screenshot
 * tour and returns its result, or shows the window and enters the event loop. The look is applied
 * after the application object exists and before the window is loaded, so the widgets are created
 * under the final style.
 */
#include "app/ApplicationMain.h"

#include <QApplication>
#include <QIcon>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/AppConfig.h"
#include "app/ScreenshotTour.h"
#include "app/StyleSheet.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/Widgets.h"
#include "app/WindowLayout.h"

// Stays outside the namespace because the macro declares the resource function where it is used;
// inside belvix::app it would name a function that doesn't exist, and linking would fail.
static void initResourcesOutsideNamespace() { Q_INIT_RESOURCE(resources); }

namespace belvix::app {

void loadApplicationResources() { initResourcesOutsideNamespace(); }

void applyApplicationLook() {
    loadApplicationResources();
    QApplication::setOrganizationName(QStringLiteral("belvix"));
    QApplication::setApplicationName(QStringLiteral("belvix-psd-repair"));
    // No display name: Qt would append it to every window title, and the
    // preview window's title is exactly "<file>-preview".
    QApplication::setApplicationVersion(buildVersion());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/app_icon.png")));
    // The factory returns null for a style it doesn't know, and the default style then stays.
    // QApplication takes ownership of the style it is given.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    // The font stays the one the desktop gives (Qt's own default where the
    // desktop sets none); the style sheet scales its sizes from it. A switch
    // to a dark scheme, another font or size while the program runs is followed.
    followDesktopPaletteAndFont();
}

namespace {

bool hasDisplay() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    // A platform named for Qt counts as a display of its own: with QT_QPA_PLATFORM=offscreen no
    // DISPLAY is needed. A variable set to an empty string counts as unset.
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

void printUsage() {
    std::printf(
        "Usage: belvix-psd-repair [DOCUMENT] [--screenshot-tour FOLDER DOCUMENT]\n"
        "Starts the Belvix PSD Repair desktop application, with DOCUMENT chosen for repair when given.\n"
        "  --screenshot-tour FOLDER DOCUMENT  repair DOCUMENT through the window and store a picture of\n"
        "                                     every screen and of the preview in FOLDER, then quit\n"
        "  --check-screens                    with the tour: picture the whole screen, and fail when a\n"
        "                                     control of any screen lies outside it or is cut off\n");
}

}  // namespace

int applicationMain(int argc, char** argv) {
    const char* tourFolder = nullptr;
    const char* tourDocument = nullptr;
    const char* document = nullptr;  // given on the command line (or by "Open With")
    bool checkScreens = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--screenshot-tour") == 0 && i + 2 < argc) {
            tourFolder = argv[i + 1];
            tourDocument = argv[i + 2];
            // Steps over both operands, so that neither is taken for the document to open.
            i += 2;
            continue;
        }
        if (std::strcmp(argv[i], "--check-screens") == 0) {
            checkScreens = true;
            continue;
        }
        // The first argument without a leading dash wins and later ones are ignored. Unknown
        // options are passed over here, since Qt reads its own from the same argv.
        if (argv[i][0] != '-' && !document) document = argv[i];
    }
    // Has to come before QApplication, whose constructor ends the process when no platform can be
    // started; this way the user gets a plain message and exit code 2.
    if (!hasDisplay()) {
        std::fprintf(stderr,
                     "belvix-psd-repair: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "The desktop application needs a graphical session. Without one, repair documents with the\n"
                     "command-line tool, or run the window on a virtual display: xvfb-run belvix-psd-repair\n");
        return 2;
    }

    QApplication application(argc, argv);
    applyApplicationLook();

    TarvikRepairPSD_AppDelegate controller;
    // Declared after the controller and therefore destroyed before it, so the controller still
    // exists while the window goes away.
    WindowLayout layout = loadMainWindow(controller);
    if (tourFolder) return runScreenshotTour(controller, layout, QString::fromLocal8Bit(tourFolder),
                                             QString::fromLocal8Bit(tourDocument), checkScreens);
    restoreWindowGeometry(layout.window.get());
    layout.window->show();
    fitToScreen(layout.window.get());
    controller.applicationDidFinishLaunching();
    if (document) {
        const QString path = QString::fromLocal8Bit(document);
        // A zero timer fires once the event loop runs, so the document is opened in a window that
        // is already up. With the controller as context, the call is dropped if the controller is
        // gone.
        QTimer::singleShot(0, &controller, [&controller, path] { controller.openDocument(path); });
    }
    return application.exec();
}

}  // namespace belvix::app
