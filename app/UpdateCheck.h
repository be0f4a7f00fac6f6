// The update check as it runs in the window: the published property list is
// fetched without blocking the event loop, and its version is compared with
// the program's own by order (1.10 is newer than 1.9; 1.0 is older than 1.1).
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QNetworkReply;

namespace belvix::app {

struct UpdateOutcome {
    enum class Kind { UpToDate, Newer, Unreachable };
    Kind kind = Kind::Unreachable;
    QString published;  // the published version, when one was read
    QString reason;     // why the server could not be used (Unreachable)
};

// Compares dotted versions part by part as numbers ("1.10" > "1.9"); a
// missing part counts as 0 and text after the digits of a part is ignored.
// Negative, 0 or positive as `a` is older than, equal to or newer than `b`.
int compareVersions(const QString& a, const QString& b);

// One check: fetches `url` and answers through `done` (on this thread, once,
// and never from inside the constructor). Destroying it abandons the check.
class UpdateCheck : public QObject {
    Q_OBJECT
public:
    UpdateCheck(const QUrl& url, const QString& ownVersion, int timeoutMs, std::function<void(UpdateOutcome)> done,
                QObject* parent = nullptr);
    ~UpdateCheck() override;

private:
    void finish();

    QNetworkAccessManager manager_;
    QNetworkReply* reply_ = nullptr;
    QTimer deadline_;
    QString own_;
    std::function<void(UpdateOutcome)> done_;
};

}  // namespace belvix::app
