// A tiny HTTP server on 127.0.0.1 for the update check: it answers each path
// from a table of bodies (404 for any other) and records the paths asked for.
// A "silent" path is accepted and never answered.
#pragma once

#include <QHostAddress>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace belvix::app::test {

class PlistServer : public QObject {
public:
    QMap<QByteArray, QByteArray> bodies;
    QByteArray silentPath;
    int delayMs = 0;  // every answer waits this long
    QList<QByteArray> requested;

    PlistServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }

private:
    void answer(QTcpSocket* socket) {
        buffer_[socket] += socket->readAll();
        const QByteArray& request = buffer_[socket];
        if (!request.contains("\r\n\r\n")) return;
        const QByteArray path = request.split(' ').value(1);
        buffer_.remove(socket);
        requested << path;
        if (path == silentPath) return;
        QByteArray response;
        if (bodies.contains(path)) {
            const QByteArray& body = bodies[path];
            response = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n\r\n" + body;
        } else {
            response = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        }
        QTimer::singleShot(delayMs, socket, [socket, response] {
            socket->write(response);
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffer_;
};

// An XML property list publishing `version` (none: without the key).
inline QByteArray plistWithVersion(const QByteArray& version) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleName</key>\n\t<string>Belvix PSD Repair</string>\n";
    if (!version.isNull()) xml += "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n";
    xml += "\t<key>Notes</key>\n\t<array><string>a</string></array>\n</dict>\n</plist>\n";
    return xml;
}

}  // namespace belvix::app::test
