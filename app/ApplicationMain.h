#pragma once

namespace belvix::app {
// The application's main routine: sets up the application object, loads the
// window and runs the event loop.
int applicationMain(int argc, char** argv);
// Makes the images, style sheet and layout resources available.
void loadApplicationResources();
// Applies the application's name, icon, font and style sheet (which then
// follows the palette).
void applyApplicationLook();
}  // namespace belvix::app
