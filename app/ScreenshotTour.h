// A scripted walk through the window for the project's screenshots: it
// takes a document as from the command line, repairs it, shows the results
// and a preview, saves the files into a scratch folder and stores a picture
// of each screen. With `checkScreens` it also checks, on every screen, that
// the window and each of its controls lie wholly inside the screen and are
// not cut off, and pictures the whole screen (window manager frame and all).
#pragma once

#include <QString>

class TarvikRepairPSD_AppDelegate;

namespace belvix::app {
struct WindowLayout;
int runScreenshotTour(TarvikRepairPSD_AppDelegate& controller, WindowLayout& layout, const QString& folder,
                      const QString& document, bool checkScreens = false);
}  // namespace belvix::app
