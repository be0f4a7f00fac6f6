/*
 * Downloads a property list and reports whether the version in it is newer than the program's own.
 * The constructor starts the request and a deadline timer; success, failure and timeout all arrive
 * in finish(), which hands one outcome to the callback. Destroying the object earlier drops the
 * callback, so no answer follows.
 */
#include "app/UpdateCheck.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

#include "app/PropertyList.h"

namespace belvix::app {

namespace {

// Stops after 18 digits, which always fit in 64 bits. "10b2" gives 10 and "beta" gives 0.
qlonglong leadingNumber(const QString& part) {
    qsizetype digits = 0;
    while (digits < part.size() && digits < 18 && part[digits].isDigit()) ++digits;
    return digits == 0 ? 0 : part.left(digits).toLongLong();
}

}  // namespace

int compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.trimmed().split(QLatin1Char('.'));
    const QStringList right = b.trimmed().split(QLatin1Char('.'));
    // For "1.10" and "1.9" the first parts tie and 10 against 9 gives 1; "1" and "1.0" are equal.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong x = i < left.size() ? leadingNumber(left[i]) : 0;
        const qlonglong y = i < right.size() ? leadingNumber(right[i]) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

UpdateCheck::UpdateCheck(const QUrl& url, const QString& ownVersion, int timeoutMs,
                         std::function<void(UpdateOutcome)> done, QObject* parent)
    : QObject(parent), own_(ownVersion), done_(std::move(done)) {
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    reply_ = manager_.get(request);
    connect(reply_, &QNetworkReply::finished, this, &UpdateCheck::finish);
    // A server that accepts the connection and then says nothing is given up
    // on as well.
    deadline_.setSingleShot(true);
    // Aborting makes the reply emit finished, so the deadline also ends in finish().
    connect(&deadline_, &QTimer::timeout, reply_, &QNetworkReply::abort);
    deadline_.start(timeoutMs);
}

UpdateCheck::~UpdateCheck() {
    done_ = nullptr;
    if (reply_) {
        // Disconnected first, because abort() emits finished and would call into an object being
        // destroyed.
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void UpdateCheck::finish() {
    deadline_.stop();
    UpdateOutcome outcome;
    if (reply_->error() != QNetworkReply::NoError) {
        outcome.reason = reply_->error() == QNetworkReply::OperationCanceledError
                             ? QStringLiteral("it did not answer in time")
                             : reply_->errorString();
    } else {
        const auto list = parsePropertyList(reply_->readAll());
        const QString published = list ? list->value(QStringLiteral("CFBundleShortVersionString")) : QString();
        if (published.trimmed().isEmpty()) {
            outcome.reason = QStringLiteral("it published no version");
        } else {
            outcome.published = published.trimmed();
            outcome.kind = compareVersions(outcome.published, own_) > 0 ? UpdateOutcome::Kind::Newer
                                                                         : UpdateOutcome::Kind::UpToDate;
        }
    }
    // Deleted later, as this runs inside the reply's own signal.
    reply_->deleteLater();
    reply_ = nullptr;
    // Moved to a local first: the callback may destroy this object, so no member is touched
    // afterwards.
    if (auto done = std::move(done_)) done(outcome);
}

}  // namespace belvix::app
