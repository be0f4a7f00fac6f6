// Reading an XML property list (Apple's format) and fetching one by URL.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace belvix::app {

// The top-level dictionary of an XML property list: each key with the text
// of its value (strings, numbers, dates; true/false as "true"/"false";
// nested arrays and dictionaries as empty text). None when the text is not a
// property list holding a dictionary.
std::optional<QMap<QString, QString>> parsePropertyList(const QByteArray& xml);

// The body of `url` (http, https or file), waiting on the calling thread's
// event loop for at most `timeoutMs`; none on any failure or timeout.
std::optional<QByteArray> fetchUrl(const QUrl& url, int timeoutMs);

// Both: the dictionary at `url`, or none.
std::optional<QMap<QString, QString>> dictionaryWithContentsOfURL(const QUrl& url, int timeoutMs);

}  // namespace belvix::app
