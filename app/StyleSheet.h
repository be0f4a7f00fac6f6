// The application's style sheet, drawn for a light desktop and turned to the
// desktop's colours under a dark one, its font sizes drawn for a 10 pt desktop
// font and scaled to the desktop's, and kept in step with the desktop's
// palette and font while the program runs.
#pragma once

#include <QString>

namespace belvix::app {

// The style sheet for the application's palette and font of the moment.
QString applicationStyleSheet();

// Applies the style sheet now and again whenever the application's palette
// or font changes (the desktop switched to a dark scheme or back, or to
// another font or size). Once per program; later calls only apply it again.
void followDesktopPaletteAndFont();

}  // namespace belvix::app
