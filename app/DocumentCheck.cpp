/*
 * Finds the first reason why a file can't be repaired, going from the file system to the header's
 * fields. It reads no more than the header's length, and the order of the tests decides which
 * message the user sees. The engine has the last word on whether the header is valid; the fields
 * are decoded here merely to explain its refusal.
 */
#include "app/DocumentCheck.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "engine/PsdFormat.h"
#include "engine/Repair.h"

namespace belvix::app {

namespace {

// What a file that is no Photoshop document most likely is, by its first bytes.
QString kindOf(const QByteArray& head) {
    if (head.startsWith("\xFF\xD8\xFF")) return QStringLiteral("a JPEG image");
    if (head.startsWith("\x89PNG")) return QStringLiteral("a PNG image");
    if (head.startsWith("GIF8")) return QStringLiteral("a GIF image");
    if (head.startsWith("II*") || head.startsWith("MM\0*")) return QStringLiteral("a TIFF image");
    if (head.startsWith("%PDF")) return QStringLiteral("a PDF document");
    if (head.startsWith("PK\x03\x04")) return QStringLiteral("a ZIP archive");
    // The weakest test, so it comes last: the start of a PDF can be free of zero bytes too and
    // would otherwise be called text.
    if (head.count('\0') == 0 && head.size() > 0) return QStringLiteral("a text file");
    return {};
}

}  // namespace

QString documentProblem(const QString& path) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!info.exists()) return QStringLiteral("The file \"%1\" no longer exists.").arg(name);
    if (info.isDir()) return QStringLiteral("\"%1\" is a folder, not a document.").arg(name);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("The file \"%1\" cannot be read: %2.").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray head(static_cast<int>(psd::kHeaderSize), '\0');
    const ssize_t got = ::read(fd, head.data(), static_cast<size_t>(head.size()));
    // Kept at once, because close() may overwrite errno.
    const int readError = errno;
    ::close(fd);
    if (got < 0)
        return QStringLiteral("The file \"%1\" cannot be read: %2.").arg(name, QString::fromLocal8Bit(std::strerror(readError)));
    // Cuts off the zeros the buffer was filled with. Left in, they would count as content, and a
    // 5-byte text file would no longer be recognised as text.
    head.truncate(static_cast<int>(got));
    if (info.size() == 0) return QStringLiteral("The file \"%1\" is empty (0 bytes): nothing was ever saved into it.").arg(name);
    // Tested before the length, so a 10-byte text file is reported as text and not as a document
    // with too short a header.
    if (!head.startsWith("8BPS")) {
        const QString kind = kindOf(head);
        return kind.isEmpty()
                   ? QStringLiteral("\"%1\" is no Photoshop document: it does not begin with the signature 8BPS.").arg(name)
                   : QStringLiteral("\"%1\" is no Photoshop document: it is %2.").arg(name, kind);
    }
    if (got < static_cast<ssize_t>(psd::kHeaderSize))
        return QStringLiteral("The file \"%1\" is only %2 bytes long, too short even for the document's header (%3 "
                              "bytes).").arg(name).arg(got).arg(psd::kHeaderSize);
    if (belvix::Repair().isFileValidAtPath(path.toStdString())) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.constData());
    // Header numbers are big-endian: bytes 00 01 give 1 and 00 02 give 2. Reading them as unsigned
    // keeps a byte of 0x80 or more from turning negative.
    const int version = (bytes[4] << 8) | bytes[5];
    if (version != 1 && version != 2)
        return QStringLiteral("The header of \"%1\" names format version %2; Photoshop writes only 1 (PSD) and 2 (PSB), "
                              "so the header itself is damaged.").arg(name).arg(version);
    // The full header is known to be present here. Bytes 00 08 at offset 22 read as depth 8, and
    // 00 03 at offset 24 as mode 3.
    const int depth = (bytes[22] << 8) | bytes[23];
    const int mode = (bytes[24] << 8) | bytes[25];
    return QStringLiteral("The header of \"%1\" is damaged: its size, colour depth (%2) or colour mode (%3) is one "
                          "that Photoshop never writes.").arg(name).arg(depth).arg(mode);
}

}  // namespace belvix::app
