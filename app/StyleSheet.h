// The application's style sheet, drawn for a light desktop and turned to the
// desktop's colours under a dark one, and kept in step with the desktop's
// palette while the program runs.
#pragma once

#include <QString>

namespace belvix::app {

// The style sheet for the application's palette of the moment.
QString applicationStyleSheet();

// Applies the style sheet now and again whenever the application's palette
// changes (the desktop switched to a dark scheme or back). Once per program;
// later calls only apply it again.
void followApplicationPalette();

}  // namespace belvix::app
