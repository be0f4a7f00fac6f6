// What the preview says about a salvaged file besides its picture: the
// document's own size (the picture of a large one is subsampled) and whether
// the file holds fewer rows of image data than its header announces.
#pragma once

#include <QSize>
#include <QString>

namespace belvix::app {

struct PreviewFacts {
    QSize size;                // the document's width and height; invalid when unknown
    qint64 rowsAnnounced = 0;  // rows of every channel the header announces
    qint64 rowsPresent = 0;    // of them, those the file holds whole
    bool cutOff() const { return rowsPresent < rowsAnnounced; }
};

// Reads only the header, the section lengths and (for run-length data) the
// row table; any other image gets its size from Qt's reader.
PreviewFacts previewFacts(const QString& path);

}  // namespace belvix::app
