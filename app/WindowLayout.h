// The main window, the preview window and the stop confirmation, built in
// code and connected to the controller (the controller's references are set
// here, then its awakeFromNib runs).
#pragma once

#include <QSize>
#include <QString>

#include <memory>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;
class TarvikRepairPSD_AppDelegate;

namespace belvix::app {

class HoverButton;
class ImageView;
class MainWindow;

// The main window's smallest and first size (in device-independent pixels).
inline constexpr QSize kMinimumWindowSize{640, 420};
inline constexpr QSize kDefaultWindowSize{920, 620};

struct WindowLayout {
    std::unique_ptr<MainWindow> window;
    QWidget* previewWindow = nullptr;  // owned by `window`
    ImageView* previewImage = nullptr;
    QDialog* abortRepairWindow = nullptr;  // owned by `window`
    QPushButton* repairButton = nullptr;   // a text button, Alt+R
    HoverButton* helpButton = nullptr;     // tag 101
    HoverButton* updateButton = nullptr;   // tag 102
    HoverButton* homeButton = nullptr;     // tag 103
    QPushButton* chooseFileButton = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* previewButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* saveSelectedButton = nullptr;
    QPushButton* openFolderButton = nullptr;  // home screen, after a save
    QPushButton* previewPrevious = nullptr;  // in the preview window
    QPushButton* previewNext = nullptr;
    QPushButton* cancelSavingButton = nullptr;
    QPushButton* abortOkButton = nullptr;
    QPushButton* abortCancelButton = nullptr;
};

// Builds the windows for `controller` and wakes both up.
WindowLayout loadMainWindow(TarvikRepairPSD_AppDelegate& controller);

}  // namespace belvix::app
