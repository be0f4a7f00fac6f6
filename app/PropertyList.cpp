/*
 * Fetches a resource while blocking its caller and flattens an XML property list into a map of
 * texts. dictionaryWithContentsOfURL chains the two steps, and a failure in either gives no value.
 * The fetch runs a local event loop, so timers and network events of the calling thread go on
 * being handled during the wait.
 */
#include "app/PropertyList.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QXmlStreamReader>

namespace belvix::app {

namespace {

// Reads the value element the reader stands on; leaves the reader on its end.
QString readValue(QXmlStreamReader& xml) {
    const QStringView name = xml.name();
    if (name == u"true" || name == u"false") {
        // Copied before the reader moves on, because `name` is a view into the reader's own
        // storage.
        const QString text = name.toString();
        xml.skipCurrentElement();
        return text;
    }
    if (name == u"dict" || name == u"array") {
        // Skipped as a whole, so that nested keys do not mix with those of the top level.
        xml.skipCurrentElement();
        return QString();
    }
    // Markup inside a value adds its text instead of raising an error.
    return xml.readElementText(QXmlStreamReader::IncludeChildElements);
}

}  // namespace

std::optional<QMap<QString, QString>> parsePropertyList(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    // <plist> then its one <dict>.
    if (!xml.readNextStartElement() || xml.name() != u"plist") return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != u"dict") return std::nullopt;
    QMap<QString, QString> values;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key") {
            xml.skipCurrentElement();
            continue;
        }
        const QString key = xml.readElementText();
        // The reader stands on the key's end, so the next element is its value. A last key without
        // a value is dropped.
        if (!xml.readNextStartElement()) break;
        // A repeated key keeps its last value.
        values.insert(key, readValue(xml));
    }
    // The loop also ends on malformed XML, so the error is tested here and a half-filled map is
    // discarded.
    if (xml.hasError()) return std::nullopt;
    return values;
}

std::optional<QByteArray> fetchUrl(const QUrl& url, int timeoutMs) {
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https" && scheme != u"file") return std::nullopt;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // This limit concerns a stalled transfer and starts anew as bytes arrive; the single-shot
    // timer below limits the whole wait.
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // Aborting makes the reply finish with an error, which both ends the loop and leaves the body
    // empty.
    QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    // A finished reply is not waited for, as its signal would not come again. User input is held
    // back so that a click cannot re-enter the caller during the wait.
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    std::optional<QByteArray> body;
    if (reply->error() == QNetworkReply::NoError) body = reply->readAll();
    // Deleted while the manager, its parent, still exists.
    delete reply;
    return body;
}

std::optional<QMap<QString, QString>> dictionaryWithContentsOfURL(const QUrl& url, int timeoutMs) {
    const auto body = fetchUrl(url, timeoutMs);
    if (!body) return std::nullopt;
    return parsePropertyList(*body);
}

}  // namespace belvix::app
