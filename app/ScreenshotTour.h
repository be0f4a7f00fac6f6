// A scripted walk through the window for the project's screenshots: it
// chooses a document, repairs it, shows the results and a preview, saves the
// files into a scratch folder and stores a picture of each screen.
#pragma once

#include <QString>

class TarvikRepairPSD_AppDelegate;

namespace belvix::app {
struct WindowLayout;
int runScreenshotTour(TarvikRepairPSD_AppDelegate& controller, WindowLayout& layout, const QString& folder,
                      const QString& document);
}  // namespace belvix::app
