// The private folder one window works in: a folder of its own (mode 0700)
// under the application's data folder, claimed by a lock file beside it that
// names the owning process. A later start removes the folders whose owner
// is gone and leaves those of running windows alone.
#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

namespace belvix::app {

class WorkFolder {
public:
    // Claims a new folder in `dataFolder`'s "sessions" folder, after removing
    // the folders left there by processes that have ended.
    explicit WorkFolder(const QString& dataFolder);
    // Removes the folder with everything in it, then its lock.
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // The claimed folder; empty when none could be made.
    QString path() const { return path_; }

    // Removes every folder in `dataFolder`'s "sessions" folder whose lock is
    // not held by a running process; returns how many went.
    static int removeAbandoned(const QString& dataFolder);
    static QString sessionsFolder(const QString& dataFolder);

private:
    std::unique_ptr<QLockFile> lock_;
    QString path_;
};

}  // namespace belvix::app
