// The program's own configuration: the information keys ("cloudPlistUrl"
// from the settings file installed beside the program, the version from the
// build) and the places of the help page and the updater, found relative to
// where the program is installed.
#pragma once

#include <QMap>
#include <QString>

namespace belvix::app {

inline constexpr const char* kSettingsFileName = "belvix-psd-repair.conf";

struct AppConfig {
    QString programFolder;               // folder holding the running program
    QMap<QString, QString> information;  // "cloudPlistUrl", "downloadUrl", "CFBundleShortVersionString"
    QString helpPagePath;                // .../share/belvix-psd-repair/HTML/index.html
    QString updaterPath;                 // the separate updater program
    bool checkAtLaunch = true;           // "checkForUpdates": the check half a second after launch

    // The value of an information key; a null string when absent.
    QString infoValue(const QString& key) const { return information.value(key); }

    // The configuration of a program installed in `programFolder`.
    static AppConfig forProgramFolder(const QString& programFolder);
    // The configuration of the running program.
    static AppConfig forRunningProgram();
};

// "key = value" lines; blank lines and lines starting with '#' are skipped.
QMap<QString, QString> parseSettings(const QByteArray& text);

// The version this program was built as.
QString buildVersion();

}  // namespace belvix::app
