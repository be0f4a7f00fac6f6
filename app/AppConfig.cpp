/*
 * Builds the program's configuration from the folder it is installed in. The prefix is that
 * folder's parent; the settings file and help page are looked up under its share folder and the
 * updater under libexec. A settings file that can't be opened is no error: the defaults stay, and
 * the build's version and both paths are filled in regardless.
 */
#include "app/AppConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#ifndef BELVIX_APP_VERSION
#define BELVIX_APP_VERSION "0.0.0"
#endif

namespace belvix::app {

QString buildVersion() { return QStringLiteral(BELVIX_APP_VERSION); }

QMap<QString, QString> parseSettings(const QByteArray& text) {
    QMap<QString, QString> values;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Drops a line without '=' (-1) and one with nothing before it (0). The split is at the
        // first '=', so "a = b=c" gives key "a" with value "b=c"; a repeated key keeps its last
        // value.
        if (equals <= 0) continue;
        values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return values;
}

AppConfig AppConfig::forProgramFolder(const QString& programFolder) {
    AppConfig config;
    config.programFolder = QDir::cleanPath(programFolder);
    const QDir prefix(config.programFolder + QStringLiteral("/.."));
    // The settings live with the program's other data, under share/.
    const QDir data(QDir::cleanPath(prefix.filePath(QStringLiteral("share/belvix-psd-repair"))));
    QFile settings(data.filePath(QString::fromLatin1(kSettingsFileName)));
    if (settings.open(QIODevice::ReadOnly)) {
        const QMap<QString, QString> values = parseSettings(settings.readAll());
        // Only the keys this program reads; the version is the build's own.
        for (const QString key : {QStringLiteral("cloudPlistUrl"), QStringLiteral("downloadUrl")})
            if (values.contains(key)) config.information.insert(key, values.value(key));
        const QString atLaunch = values.value(QStringLiteral("checkForUpdates")).trimmed().toLower();
        // Just these four words switch the launch check off. A missing key reads as an empty
        // string and leaves it on.
        config.checkAtLaunch = !(atLaunch == u"false" || atLaunch == u"no" || atLaunch == u"off" || atLaunch == u"0");
    }
    config.information.insert(QStringLiteral("CFBundleShortVersionString"), buildVersion());
    config.helpPagePath = QDir::cleanPath(data.filePath(QStringLiteral("HTML/index.html")));
    config.updaterPath = QDir::cleanPath(prefix.filePath(QStringLiteral("libexec/belvix-psd-repair/autoUpd")));
    return config;
}

AppConfig AppConfig::forRunningProgram() { return forProgramFolder(QCoreApplication::applicationDirPath()); }

}  // namespace belvix::app
