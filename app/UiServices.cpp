/*
 * Puts the program's panels, alerts and desktop requests on screen through Qt. The two file panels
 * and the sheet alert live on the heap, open without blocking, and answer later through a callback
 * tied to the dialog's finished signal. runAlert and confirm build their box on the stack instead
 * and wait in exec(), which runs an event loop of its own, so timers and network replies can still
 * arrive during the wait. The class keeps no state between calls, so its methods can be used in
 * any order.
 */
#include "app/UiServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHostAddress>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

namespace belvix::app {

namespace {

// The panel belongs to the window and also deletes itself once closed, so callers must neither
// delete it nor keep the pointer after it has finished.
QFileDialog* makePanel(QWidget* window, const QString& startFolder) {
    auto* panel = new QFileDialog(window);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setDirectory(startFolder);
    return panel;
}

// Connects the answer before opening the panel, since open() returns at once. An accepted panel
// without a selected file counts as cancelled. The path is passed on even with kPanelCancel, so a
// completion must look at the response first.
void finishPanel(QFileDialog* panel, const PanelCompletion& done) {
    QObject::connect(panel, &QDialog::finished, panel, [panel, done](int result) {
        const QStringList chosen = panel->selectedFiles();
        const QString path = chosen.isEmpty() ? QString() : chosen.front();
        // Hidden before the completion runs, so that an alert or another panel opened from there
        // does not appear together with this one.
        panel->hide();
        done(result == QDialog::Accepted && !path.isEmpty() ? kPanelOk : kPanelCancel, path);
    });
    panel->open();
}

}  // namespace

void QtUiServices::beginOpenPanel(QWidget* window, const OpenPanelRequest& request, PanelCompletion done) {
    QFileDialog* panel = makePanel(window, request.startFolder);
    panel->setWindowTitle(QObject::tr("Choose a damaged Photoshop document"));
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList patterns;
    // The types psd and psb, for example, become "*.psd *.psb" inside the brackets of the first
    // filter.
    for (const QString& type : request.allowedFileTypes) patterns << QStringLiteral("*.") + type;
    // Photoshop's temporary and recovery files have no extension.
    panel->setNameFilters({QObject::tr("Photoshop documents (%1)").arg(patterns.join(QLatin1Char(' '))),
                           QObject::tr("All files (*)")});
    finishPanel(panel, std::move(done));
}

void QtUiServices::beginSavePanel(QWidget* window, const SavePanelRequest& request, PanelCompletion done) {
    // An existing folder is chosen, with its contents in view; the save
    // makes a new folder of its own inside it.
    QFileDialog* panel = makePanel(window, request.startFolder);
    panel->setWindowTitle(QObject::tr("Choose the folder to save the repaired files in"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    // With this option off, files are listed next to the folders, though only a folder can be
    // chosen.
    panel->setOption(QFileDialog::ShowDirsOnly, false);
    panel->setLabelText(QFileDialog::Accept, request.prompt);
    finishPanel(panel, std::move(done));
}

namespace {

// The window an alert belongs to: the active one, else the program's main window.
QWidget* alertParent() {
    // The active window may itself be a dialog, which keeps the alert above it. With no active
    // window and no visible main window the result is null, and runAlert then blocks the whole
    // application.
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QMainWindow") && top->isVisible()) return top;
    return nullptr;
}

}  // namespace

// Blocks until the user answers. Each button made is remembered with the role it was asked for, so
// the answer can be given in the caller's terms whether the button was a standard one or had its
// own text.
QMessageBox::ButtonRole QtUiServices::runAlert(const QString& title, const QString& text, const AlertButtons& buttons) {
    QMessageBox box(alertParent());
    // Window modality blocks only the parent's windows, so without a parent the wider form is
    // needed.
    box.setWindowModality(box.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(text);
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    // The box lays the buttons out by their roles, in the platform's order.
    QList<QPair<QAbstractButton*, QMessageBox::ButtonRole>> made;
    for (const AlertButton& wanted : buttons) {
        QAbstractButton* button = nullptr;
        if (wanted.text.isEmpty() && wanted.role == QMessageBox::AcceptRole)
            button = box.addButton(QMessageBox::Ok);
        else if (wanted.text.isEmpty() && wanted.role == QMessageBox::RejectRole)
            button = box.addButton(QMessageBox::Cancel);
        else
            button = box.addButton(wanted.text, wanted.role);
        // The list is still empty on the first pass only, which makes the first button the one
        // that Enter presses.
        if (made.isEmpty()) box.setDefaultButton(qobject_cast<QPushButton*>(button));
        made.append({button, wanted.role});
    }
    box.exec();
    for (const auto& [button, role] : made)
        if (button == box.clickedButton()) return role;
    // Reached when the clicked button is none of those made here, or when there is none.
    return QMessageBox::RejectRole;
}

// The box deletes itself after closing. The callback must be callable, as it is invoked without a
// check, and it runs however the box is closed, by its button or by Escape.
void QtUiServices::beginSheetAlert(QWidget* window, const QString& message, const QString& informative,
                                   const QString& button, const QPixmap& icon, std::function<void()> dismissed) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(QStringLiteral("Belvix PSD Repair"));
    box->setText(message);
    if (!informative.isEmpty()) box->setInformativeText(informative);
    box->setIconPixmap(icon);
    box->addButton(button, QMessageBox::AcceptRole);
    QObject::connect(box, &QDialog::finished, box, [dismissed = std::move(dismissed)](int) { dismissed(); });
    box->open();
}

bool QtUiServices::confirm(QWidget* window, const QString& title, const QString& text, const QString& destructive,
                           const QString& keep) {
    QMessageBox box(window ? window : QApplication::activeWindow());
    box.setWindowModality(Qt::WindowModal);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(text);
    // The roles put the buttons in the platform's order.
    QPushButton* yes = box.addButton(destructive, QMessageBox::DestructiveRole);
    // This button is both the default and the Escape button, so a hasty key press keeps the user's
    // work.
    QPushButton* no = box.addButton(keep, QMessageBox::RejectRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // Only a click on the destructive button gives true; closing the box in another way counts as
    // keeping.
    return box.clickedButton() == yes;
}

// The conversion to a file URL keeps characters such as # or % in a file name from being read as
// URL syntax.
bool QtUiServices::openFile(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

// The program is started detached and outlives this one. True means that it started, not that it
// succeeded.
bool QtUiServices::launchApplication(const QString& path) { return QProcess::startDetached(path, {}); }

// Looks only at the local interfaces and sends nothing. An address on a private network is enough
// for true, so a server may still be out of reach.
bool QtUiServices::isConnectedToInternet() {
    // Connected when some interface other than the loopback is up and holds
    // an address that is not link-local.
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)) continue;
        if (flags & QNetworkInterface::IsLoopBack) continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (!ip.isNull() && !ip.isLoopback() && !ip.isLinkLocal()) return true;
        }
    }
    return false;
}

// Asks the event loop to end and returns to the caller, whose remaining code still runs.
void QtUiServices::terminate() { QCoreApplication::quit(); }

}  // namespace belvix::app
