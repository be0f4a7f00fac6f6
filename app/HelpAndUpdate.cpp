// The help page and the update check.
#include <QFileInfo>
#include <QUrl>

#include <optional>

#include "app/HoverButton.h"
#include "app/PropertyList.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/UiServices.h"
#include "app/UpdateCheck.h"

using namespace belvix::app;

void TarvikRepairPSD_AppDelegate::help(QObject*) {
    const QString page = config_.helpPagePath;
    // A missing page ends the request silently; the message below is for a page that exists but
    // that the desktop can't open.
    if (!QFileInfo(page).isFile()) return;
    if (!ui_->openFile(page)) tellNothingOpens(QStringLiteral("The help page couldn't be opened."), page);
}

void TarvikRepairPSD_AppDelegate::tellNothingOpens(const QString& what, const QString& path) {
    // Without a program for it (no web browser, no file manager) the desktop
    // opens nothing and says nothing: the window says where it is instead.
    ui_->beginSheetAlert(window(), what,
                         QStringLiteral("No program on this computer opens it. You can open it yourself: %1").arg(path),
                         QStringLiteral("OK"), imageNamed(QStringLiteral("info_64")), [] {});
}

namespace {

// The address of the published list, spaces escaped; none when unset or malformed.
std::optional<QUrl> updateAddress(const AppConfig& config) {
    QString address = config.infoValue(QStringLiteral("cloudPlistUrl"));
    if (address.isNull()) return std::nullopt;
    // Strict parsing rejects a raw space, so "my list.plist" has to become "my%20list.plist"
    // first. Other characters are left alone, and a wrong one makes the address invalid.
    address.replace(QLatin1Char(' '), QStringLiteral("%20"));
    const QUrl url(address, QUrl::StrictMode);
    // An address without a scheme can parse as a valid relative one, but it names no server to
    // ask.
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

}  // namespace

bool TarvikRepairPSD_AppDelegate::checkUpdate() {
    // The same question answered synchronously: a newer version is published.
    const auto url = updateAddress(config_);
    // False means "no newer version known": a missing address, a failed download and an absent or
    // blank version all end the same way as being up to date. The caller waits here for the
    // download.
    if (!url) return false;
    const auto published = dictionaryWithContentsOfURL(*url, updateTimeoutMs_);
    const QString own = config_.infoValue(QStringLiteral("CFBundleShortVersionString"));
    if (!published || own.isNull()) return false;
    const auto version = published->constFind(QStringLiteral("CFBundleShortVersionString"));
    if (version == published->constEnd() || version->trimmed().isEmpty()) return false;
    return compareVersions(*version, own) > 0;
}

void TarvikRepairPSD_AppDelegate::checkForUpdate(QObject* sender) {
    // The check after launch is quiet unless there is news; the button
    // always answers. A check under way answers a press of the button too.
    if (sender) updateAsked_ = true;
    if (updateCheck_) return;
    // The setting silences the launch check alone; a press of the button carries a sender and gets
    // past it.
    if (!sender && !config_.checkAtLaunch) return;
    const bool asked = updateAsked_;
    if (!ui_->isConnectedToInternet()) {
        // No check will finish and clear the flag on this path. Left set, it would make a later
        // quiet check speak up.
        updateAsked_ = false;
        if (asked) ui_->runAlert(QStringLiteral("No Internet"), QStringLiteral("System is not connected to internet."));
        return;
    }
    const auto url = updateAddress(config_);
    if (!url) {
        UpdateOutcome outcome;
        outcome.reason = QStringLiteral("no valid address is set (cloudPlistUrl in %1)").arg(QLatin1String(kSettingsFileName));
        // Goes through the common ending, so the asked flag is cleared there as it is after a real
        // check.
        updateCheckFinished(outcome);
        return;
    }
    // An address such as a local file has no host, so the message names the whole address instead.
    updateServer_ = url->host().isEmpty() ? url->toString() : url->host();
    updateCheck_ = std::make_unique<UpdateCheck>(
        *url, config_.infoValue(QStringLiteral("CFBundleShortVersionString")), updateTimeoutMs_,
        [this](const UpdateOutcome& outcome) { postToMain([this, outcome] { updateCheckFinished(outcome); }); });
    emit updateCheckStarted();
}

void TarvikRepairPSD_AppDelegate::updateCheckFinished(const UpdateOutcome& outcome) {
    // Both the check and the flag are cleared before any alert is shown, so a press of the button
    // from here on starts a fresh check with its own answer.
    updateCheck_.reset();
    const bool asked = updateAsked_;
    updateAsked_ = false;
    emit updateCheckEnded();
    const QString own = config_.infoValue(QStringLiteral("CFBundleShortVersionString"));
    switch (outcome.kind) {
    case UpdateOutcome::Kind::UpToDate:
        if (asked) ui_->runAlert(QStringLiteral("App Up to date"), QStringLiteral("Your app is up to date."));
        return;
    case UpdateOutcome::Kind::Unreachable:
        // A quiet check that fails says nothing. The two texts go into one arg() call, so a
        // percent sequence inside the server's address isn't mistaken for a placeholder. With no
        // server name the first one is empty and leaves two blanks, which the replace reduces to
        // one.
        if (asked)
            ui_->runAlert(QStringLiteral("Cannot Reach the Update Server"),
                          QStringLiteral("The update server %1 could not be used: %2. Whether a newer version "
                                         "exists is not known; try again later.")
                              .arg(updateServer_.isEmpty() ? QString() : QStringLiteral("(%1)").arg(updateServer_),
                                   outcome.reason)
                              .replace(QStringLiteral("  "), QStringLiteral(" ")));
        return;
    case UpdateOutcome::Kind::Newer:
        // News is shown whether or not anyone asked, so the flag isn't looked at from here on.
        break;
    }
    const QFileInfo updater(config_.updaterPath);
    // The question is put only when the updater is a file this user may execute; otherwise the
    // alert just informs and offers no choice.
    const bool canUpdate = updater.isFile() && updater.isExecutable();
    const QString link = config_.infoValue(QStringLiteral("downloadUrl"));
    QString text = QStringLiteral("Version %1 is available; this is version %2.").arg(outcome.published, own);
    if (!canUpdate) {
        // Without the updater there is nothing to say yes to: say where the
        // new version is.
        text += link.isEmpty() ? QStringLiteral(" Get it where you got this one.")
                               : QStringLiteral(" Get it from %1").arg(link);
        ui_->runAlert(QStringLiteral("A newer version of Belvix PSD Repair is available"), text);
        return;
    }
    const QMessageBox::ButtonRole answer =
        ui_->runAlert(QStringLiteral("A newer version of Belvix PSD Repair is available"),
                      text + QStringLiteral(" Do you want to update?"),
                      {{QMessageBox::AcceptRole, QStringLiteral("Update")},
                       {QMessageBox::RejectRole, QStringLiteral("Not Now")}});
    // Any answer other than Update leaves everything as it is, and the next check will ask again.
    if (answer == QMessageBox::AcceptRole) ui_->launchApplication(updater.filePath());
}
