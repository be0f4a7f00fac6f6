// The results table's data source and the preview window.
#include <QWidget>

#include "app/Identifiers.h"
#include "app/LayerPreview.h"
#include "app/PreviewFacts.h"
#include "app/PsdPreview.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/Widgets.h"

using namespace belvix::app;

// Until a list of results has been set, the table has 0 rows. Rows here are indexes into
// arrayFiles() in its own order.
int TarvikRepairPSD_AppDelegate::numberOfRowsInTableView(ResultsTableView*) const {
    const auto files = arrayFiles();
    return files ? static_cast<int>(files->size()) : 0;
}

// Gives nullopt, not an error, for a row outside the list or a column identifier that is none of
// the four. The sizes come as the record's ready-made text, not as numbers.
std::optional<QString> TarvikRepairPSD_AppDelegate::tableView_objectValueForTableColumn_row(
    ResultsTableView*, const QString& columnIdentifier, int row) const {
    const auto files = arrayFiles();
    if (!files || row < 0 || row >= static_cast<int>(files->size())) return std::nullopt;
    const belvix::FileRecord& record = (*files)[static_cast<size_t>(row)];
    if (columnIdentifier == column::kNumber) return QString::fromStdString(record.fileNumber);
    if (columnIdentifier == column::kName) return QString::fromStdString(record.fileName);
    if (columnIdentifier == column::kSize) return QString::fromStdString(record.fileSize);
    if (columnIdentifier == column::kLayer) return QString::fromStdString(record.layerName);
    return std::nullopt;
}

namespace {

// Copies the record out, so the caller does not depend on how long the list lives. A row of -1 or
// one past the end gives nullopt, and both callers then open nothing.
std::optional<belvix::FileRecord> recordAt(const std::optional<std::vector<belvix::FileRecord>>& files, int row) {
    if (!files || row < 0 || row >= static_cast<int>(files->size())) return std::nullopt;
    return (*files)[static_cast<size_t>(row)];
}

}  // namespace

void TarvikRepairPSD_AppDelegate::previewImage(QObject*) {
    if (!tableView) return;
    if (const auto record = recordAt(arrayFiles(), tableView->selectedRow())) previewWithDictionary(*record);
}

void TarvikRepairPSD_AppDelegate::doubleClicked(QObject*) {
    if (!tableView) return;
    // Goes by clickedRow(), where previewImage goes by selectedRow().
    if (const auto record = recordAt(arrayFiles(), tableView->clickedRow())) previewWithDictionary(*record);
}

void TarvikRepairPSD_AppDelegate::previewWithDictionary(const belvix::FileRecord& record) {
    QWidget* preview = imageViewWindow();
    if (!preview) return;
    preview->setWindowTitle(QStringLiteral("%1-preview").arg(QString::fromStdString(record.fileName)));
    fitToScreen(preview);
    preview->show();
    preview->raise();
    preview->activateWindow();
    // closePreview() finds the view by the same tag 101, so the number has to change in both
    // places together.
    if (auto* view = qobject_cast<ImageView*>(viewWithTag(preview, 101))) {
        view->setImage(previewImageOf(record));
        view->setFacts(previewFacts(QString::fromStdString(record.filePath)));
    }
    // Remembered for the next and previous buttons.
    previewRow_ = -1;
    // The record does not carry its index, so it is looked up again by its path. If the list no
    // longer holds that path, previewRow_ stays -1 and previewAnother() does nothing.
    if (const auto files = arrayFiles())
        for (size_t i = 0; i < files->size(); ++i)
            if ((*files)[i].filePath == record.filePath) previewRow_ = static_cast<int>(i);
}

void TarvikRepairPSD_AppDelegate::previewAnother(int step) {
    const auto files = arrayFiles();
    if (!files || files->empty() || previewRow_ < 0) return;
    // The next file as the table shows them, sorted as the user sorted it.
    const int count = static_cast<int>(files->size());
    const int shown = tableView ? tableView->dataRowShownAfter(previewRow_, step) : -1;
    // Without a usable answer from the table, the step goes through the list itself and wraps at
    // both ends. With 5 files, row 4 and step 1 give 0; row 0 and step -1 give -1 % 5 = -1, then
    // -1 + 5 = 4. The added count is needed because % keeps the sign in C++.
    const int row = shown >= 0 && shown < count ? shown : ((previewRow_ + step) % count + count) % count;
    if (tableView) tableView->selectDataRow(row);
    // This call also moves previewRow_ to the new row, so the next step starts from there.
    previewWithDictionary((*files)[static_cast<size_t>(row)]);
}

void TarvikRepairPSD_AppDelegate::closePreview() {
    // The files it shows are about to go: it never stays on one of them.
    previewRow_ = -1;
    QWidget* preview = imageViewWindow();
    if (!preview) return;
    preview->hide();
    if (auto* view = qobject_cast<ImageView*>(viewWithTag(preview, 101))) {
        // previewWithDictionary() shows the window before it sets the new image, so a picture left
        // here would appear for a moment at the next opening.
        view->setImage(QImage());
        view->setFacts(PreviewFacts());
        view->setZoom(0);
    }
}

QImage TarvikRepairPSD_AppDelegate::previewImageOf(const belvix::FileRecord& record) const {
    // A layer as the user made it (with its transparency), a mask as its
    // mask: both read from the rebuilt layered document of the same run.
    if (record.kind == "layer" || record.kind == "mask") {
        // A name without a usable layer number gives a negative value, and the search for a
        // layered document is skipped.
        const int number = layerNumberOfFileName(QString::fromStdString(record.fileName));
        if (const auto files = arrayFiles(); files && number >= 0)
            for (const belvix::FileRecord& f : *files)
                if (f.kind == "layered") {
                    const QImage image = readLayerPreview(QString::fromStdString(f.filePath), number,
                                                          record.kind == "mask" ? LayerPart::Mask : LayerPart::Layer);
                    // A null image does not end the search: the loop tries any further layered
                    // record, and after that the salvaged file itself is loaded below.
                    if (!image.isNull()) return image;
                }
    }
    return loadPreviewImage(QString::fromStdString(record.filePath));
}
