// The window-system services the controller asks for: panels, alerts, the
// default viewer, launching a program, the connectivity check and the end of
// the program. QtUiServices shows real Qt dialogs; tests put a scripted
// answerer in its place so that no test ever waits on a dialog.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace belvix::app {

// Response code of a panel: the user confirmed.
inline constexpr int kPanelOk = 1;
inline constexpr int kPanelCancel = 0;

struct OpenPanelRequest {
    QString startFolder;
    QStringList allowedFileTypes;  // extensions without the dot
};

struct SavePanelRequest {
    QString startFolder;
    QString prompt;      // title of the confirming button
    QString presetName;  // proposed name of the new folder
};

// A button of an alert, given by its role: the platform's button layout puts
// each role in its place. Without a text it is the platform's own button for
// the role (OK for AcceptRole, Cancel for RejectRole) in the platform's words
// and casing.
struct AlertButton {
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    QString text;
    bool operator==(const AlertButton&) const = default;
};
using AlertButtons = QList<AlertButton>;
// The one acknowledging button of most alerts.
inline const AlertButtons kOkButton{AlertButton{QMessageBox::AcceptRole, QString()}};

// Completion of a panel: the response code and the chosen path.
using PanelCompletion = std::function<void(int response, const QString& path)>;

class UiServices {
public:
    virtual ~UiServices() = default;

    // Window-modal open panel; returns at once, `done` runs later on the
    // main thread.
    virtual void beginOpenPanel(QWidget* window, const OpenPanelRequest& request, PanelCompletion done) = 0;
    // Window-modal save panel; returns at once.
    virtual void beginSavePanel(QWidget* window, const SavePanelRequest& request, PanelCompletion done) = 0;
    // Modal alert that waits for its answer; returns the role of the button
    // pressed (RejectRole when it is closed without one). The first button is
    // the default.
    virtual QMessageBox::ButtonRole runAlert(const QString& title, const QString& text,
                                             const AlertButtons& buttons = kOkButton) = 0;
    // Window-modal alert attached to `window`; returns at once, `dismissed`
    // runs on the main thread when the user answers. `informative` (may be
    // empty) is shown under the message.
    virtual void beginSheetAlert(QWidget* window, const QString& message, const QString& informative,
                                 const QString& button, const QPixmap& icon, std::function<void()> dismissed) = 0;
    // Window-modal question before something is lost: true when the user
    // chose `destructive`; `keep` (the default, and Escape) answers false.
    virtual bool confirm(QWidget* window, const QString& title, const QString& text, const QString& destructive,
                         const QString& keep) = 0;
    // Opens a local file with the user's default application.
    virtual bool openFile(const QString& path) = 0;
    // Starts a separate program by its full path, without arguments.
    virtual bool launchApplication(const QString& path) = 0;
    // Whether the system is connected to a network beyond this machine.
    virtual bool isConnectedToInternet() = 0;
    // Ends the program.
    virtual void terminate() = 0;
};

class QtUiServices : public UiServices {
public:
    void beginOpenPanel(QWidget* window, const OpenPanelRequest& request, PanelCompletion done) override;
    void beginSavePanel(QWidget* window, const SavePanelRequest& request, PanelCompletion done) override;
    QMessageBox::ButtonRole runAlert(const QString& title, const QString& text,
                                     const AlertButtons& buttons = kOkButton) override;
    void beginSheetAlert(QWidget* window, const QString& message, const QString& informative, const QString& button,
                         const QPixmap& icon, std::function<void()> dismissed) override;
    bool confirm(QWidget* window, const QString& title, const QString& text, const QString& destructive,
                 const QString& keep) override;
    bool openFile(const QString& path) override;
    bool launchApplication(const QString& path) override;
    bool isConnectedToInternet() override;
    void terminate() override;
};

}  // namespace belvix::app
