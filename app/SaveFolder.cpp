/*
 * Claims a new folder for a save, counts the space its files need and puts sizes into words. The
 * functions share no state; requestSave() checks the space first and creates the folder last.
 */
#include "app/SaveFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "platform/Files.h"

namespace belvix::app {

namespace {
constexpr int kMaxSuffix = 9999;
}

QString createSaveFolder(const QString& parent, const QString& name, QString* error) {
    const QString base = QDir(parent).filePath(name + QStringLiteral(".recovered"));
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const QString folder = n == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(n);
        // mkdir claims the name itself, so two saves never share a folder.
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0) return folder;
        // Only a taken name is worth another try; any other error ends the search with the
        // system's reason.
        if (errno != EEXIST) {
            if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
    }
    if (error) *error = QStringLiteral("every name from %1 to %1-%2 is taken").arg(base).arg(kMaxSuffix);
    return {};
}

uint64_t spaceNeeded(const std::vector<belvix::FileRecord>& files, uint64_t unit) {
    if (unit == 0) unit = 1;
    uint64_t total = unit;
    for (const belvix::FileRecord& record : files) {
        const uint64_t size = static_cast<uint64_t>(belvix::files::size(record.filePath));
        // With units of 4096, a file of 5000 bytes counts as 8192 and an empty one as 0.
        total += (size + unit - 1) / unit * unit;
    }
    return total;
}

QString humanSize(uint64_t bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // TiB is the last unit, so larger values stay in it.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // One decimal below ten: 1536 bytes give "1.5 KiB", 20480 give "20 KiB".
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10 ? 1 : 0).arg(QLatin1String(units[unit]));
}

}  // namespace belvix::app
