// The help page and the update check.
#include <QFileInfo>
#include <QUrl>

#include "app/PropertyList.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/UiServices.h"

using namespace belvix::app;

void TarvikRepairPSD_AppDelegate::help(QObject*) {
    const QString page = config_.helpPagePath;
    if (!QFileInfo(page).isFile()) return;
    ui_->openFile(page);
}

bool TarvikRepairPSD_AppDelegate::checkUpdate() {
    QString address = config_.infoValue(QStringLiteral("cloudPlistUrl"));
    if (address.isNull()) return false;
    address.replace(QLatin1Char(' '), QStringLiteral("%20"));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const auto published = dictionaryWithContentsOfURL(url, updateTimeoutMs_);
    const QString own = config_.infoValue(QStringLiteral("CFBundleShortVersionString"));
    if (!published || own.isNull()) return false;
    const auto version = published->constFind(QStringLiteral("CFBundleShortVersionString"));
    if (version == published->constEnd()) return false;
    return *version != own;
}

void TarvikRepairPSD_AppDelegate::checkForUpdate(QObject* sender) {
    if (!ui_->isConnectedToInternet()) {
        ui_->runAlert(QStringLiteral("No Internet"), QStringLiteral("System is not connected to internet."),
                      {QStringLiteral("OK")});
        return;
    }
    if (!checkUpdate()) {
        if (sender)
            ui_->runAlert(QStringLiteral("App Up to date"), QStringLiteral("Your app is up to date."),
                          {QStringLiteral("OK")});
        return;
    }
    const int answer = ui_->runAlert(QStringLiteral("A newer version of Belvix PSD Repair is available"),
                                     QStringLiteral("Do you want to update?"),
                                     {QStringLiteral("YES"), QStringLiteral("NO")});
    if (answer != 0) return;
    const QFileInfo updater(config_.updaterPath);
    if (updater.isFile() && updater.isExecutable()) ui_->launchApplication(updater.filePath());
}
