#include "app/WorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace belvix::app {

namespace {

constexpr int kAttempts = 16;
const QString kLockSuffix = QStringLiteral(".lock");

// A lock counts as abandoned only when the process it names is gone (and so
// its file lock with it), however old it is.
std::unique_ptr<QLockFile> lockFor(const QString& path) {
    auto lock = std::make_unique<QLockFile>(path + kLockSuffix);
    lock->setStaleLockTime(0);
    return lock;
}

}  // namespace

QString WorkFolder::sessionsFolder(const QString& dataFolder) {
    return QDir(dataFolder).filePath(QStringLiteral("sessions"));
}

int WorkFolder::removeAbandoned(const QString& dataFolder) {
    const QDir sessions(sessionsFolder(dataFolder));
    if (!sessions.exists()) return 0;
    int removed = 0;
    // The lock is made before its folder and goes after it, so a folder
    // without a lock was left half removed and is abandoned too.
    const QStringList folders = sessions.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : folders) {
        const QString folder = sessions.filePath(name);
        auto lock = lockFor(folder);
        if (!lock->tryLock(0)) continue;  // a running window's
        if (QDir(folder).removeRecursively()) ++removed;
        lock->unlock();
    }
    // Locks whose folder is gone already.
    const QStringList locks = sessions.entryList({QStringLiteral("*") + kLockSuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : locks) {
        const QString folder = sessions.filePath(name.chopped(kLockSuffix.size()));
        if (QFileInfo::exists(folder)) continue;
        auto lock = lockFor(folder);
        if (lock->tryLock(0)) lock->unlock();
    }
    return removed;
}

WorkFolder::WorkFolder(const QString& dataFolder) {
    removeAbandoned(dataFolder);
    const QString sessions = sessionsFolder(dataFolder);
    if (!QDir().mkpath(sessions)) return;
    ::chmod(QFile::encodeName(dataFolder).constData(), 0700);
    ::chmod(QFile::encodeName(sessions).constData(), 0700);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const QString name = QStringLiteral("%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        const QString folder = QDir(sessions).filePath(name);
        auto lock = lockFor(folder);
        if (!lock->tryLock(0)) continue;
        // mkdir claims the name: a folder of that name already there is
        // someone else's.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
            lock->unlock();
            continue;
        }
        lock_ = std::move(lock);
        path_ = folder;
        return;
    }
}

WorkFolder::~WorkFolder() {
    if (path_.isEmpty()) return;
    QDir(path_).removeRecursively();
    lock_->unlock();
}

}  // namespace belvix::app
