// Loading a salvaged file for the preview window. The thumbnail (JPEG) and
// other common images go through Qt's image reader; Photoshop documents go
// through a small reader of the documents this program writes: version 1,
// uncompressed (or run-length) image data, depth 1, 8, 16 or 32, any of the
// colour modes. Data shorter than the header announces are shown as far as
// they go; the rest of the image stays blank (transparent).
#pragma once

#include <QImage>
#include <QString>

namespace belvix::app {

// The longest side of a preview; larger documents are shown subsampled.
inline constexpr int kPreviewMaxSide = 4096;

// Decodes a Photoshop document held in `bytes`; a null image when it is no
// version-1 document or its size is impossible.
QImage decodePsdPreview(const uchar* bytes, qint64 size);
// The same for a file on disk.
QImage readPsdPreview(const QString& path);
// Any salvaged file: Photoshop documents by their signature, everything else
// through Qt's image reader. A null image when neither can read it.
QImage loadPreviewImage(const QString& path);

}  // namespace belvix::app
