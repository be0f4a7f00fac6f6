/*
 * Implements the window's own widgets and the helpers that find, place and remember them. The
 * results table asks its data source for cells through a model, and a sorting proxy stands between
 * that model and the view, so the public methods translate between rows as shown and rows of the
 * data. The image view draws a preview either fitted to its area or at a fixed zoom, and
 * recalculates its minimum size whenever image, facts or zoom change. The main window passes
 * closing and dropped files on to callbacks.
 */
#include "app/Widgets.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontInfo>
#include <QMimeData>
#include <QUrl>
#include <QHeaderView>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QScreen>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "app/Identifiers.h"

namespace belvix::app {

namespace {
// A role of its own lets a column sort by a key that differs from its text, such as a number
// behind a formatted size.
constexpr int kSortRole = Qt::UserRole + 1;
constexpr int kLeastRowHeight = 30;  // pixels
}

// An object without a tag reads as 0, the same as one tagged 0, so 0 is of no use for finding a
// particular view.
int tagOf(const QObject* view) {
    if (view == nullptr) return 0;
    const QVariant tag = view->property("tag");
    return tag.isValid() ? tag.toInt() : 0;
}

void setTag(QObject* view, int tag) { view->setProperty("tag", tag); }

// The root is tested before its descendants, which are searched at every depth. Null means that no
// widget carries the tag.
QWidget* viewWithTag(QWidget* root, int tag) {
    if (root == nullptr) return nullptr;
    if (tagOf(root) == tag) return root;
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* child : children)
        if (tagOf(child) == tag) return child;
    return nullptr;
}

// Shrinks the window to the screen's available area and then moves it inside. Nothing happens when
// no screen is known.
void fitToScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // Room for the window manager's frame around the window.
    const QMargins frame = window->isVisible() && window->frameGeometry() != window->geometry()
                               ? QMargins(window->geometry().left() - window->frameGeometry().left(),
                                          window->geometry().top() - window->frameGeometry().top(),
                                          window->frameGeometry().right() - window->geometry().right(),
                                          window->frameGeometry().bottom() - window->geometry().bottom())
                               : QMargins(0, 0, 0, 0);
    const QSize room = available.size().shrunkBy(frame);
    // The minimum is lowered before the resize, since a widget cannot be made smaller than its
    // minimum size.
    window->setMinimumSize(window->minimumSize().boundedTo(room));
    const QSize size = window->size().boundedTo(room);
    if (size != window->size()) window->resize(size);
    // pos() is the corner of the frame while size() leaves the frame out, so the frame is added to
    // get the full rectangle.
    QRect placed(window->pos(), size.grownBy(frame));
    if (placed.right() > available.right()) placed.moveRight(available.right());
    if (placed.bottom() > available.bottom()) placed.moveBottom(available.bottom());
    // Left and top are corrected last and therefore win: if the window still does not fit, its
    // title bar and left edge stay reachable.
    if (placed.left() < available.left()) placed.moveLeft(available.left());
    if (placed.top() < available.top()) placed.moveTop(available.top());
    if (placed.topLeft() != window->pos()) window->move(placed.topLeft());
}

namespace {
constexpr const char* kGeometryKey = "window/geometry";
}

// Uses the stored geometry, or centres the window when none is stored or Qt rejects it. Both ways
// end in fitToScreen, as the screen may have become smaller since the geometry was saved.
void restoreWindowGeometry(QWidget* window) {
    const QByteArray saved = QSettings().value(QLatin1String(kGeometryKey)).toByteArray();
    if (saved.isEmpty() || !window->restoreGeometry(saved)) {
        // First run: centred on the screen.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            window->resize(window->size().boundedTo(available.size()));
            window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
        }
    }
    fitToScreen(window);
}

void saveWindowGeometry(const QWidget* window) { QSettings().setValue(QLatin1String(kGeometryKey), window->saveGeometry()); }

// --- TabView -----------------------------------------------------------------

void TabView::addTabViewItem(const QString& identifier, QWidget* page) {
    page->setProperty("identifier", identifier);
    addWidget(page);
}

// An unknown identifier leaves the current page in place and emits nothing. A known one emits the
// signal even if its page is already showing.
void TabView::selectTabViewItemWithIdentifier(const QString& identifier) {
    for (int i = 0; i < count(); ++i) {
        if (widget(i)->property("identifier").toString() == identifier) {
            setCurrentIndex(i);
            emit selectedIdentifierChanged(identifier);
            return;
        }
    }
}

QString TabView::identifierOfSelectedItem() const {
    const QWidget* page = currentWidget();
    return page ? page->property("identifier").toString() : QString();
}

// --- ProgressIndicator -------------------------------------------------------

namespace {
// The bar underneath counts in whole numbers, so fractions are mapped to this many steps.
constexpr int kSteps = 1000;
}

ProgressIndicator::ProgressIndicator(QWidget* parent) : QProgressBar(parent) {
    setRange(0, kSteps);
    setTextVisible(false);
    refresh();
}

void ProgressIndicator::setDoubleValue(double value) {
    value_ = value;
    refresh();
}

void ProgressIndicator::setMaxValue(double maximum) {
    maximum_ = maximum;
    refresh();
}

// Gives the value itself rounded to a whole number, not a percentage.
QString ProgressIndicator::text() const { return QString::number(value_, 'f', 0); }

void ProgressIndicator::refresh() {
    double fraction = 0;
    // A maximum of 0 or a value that is not finite shows an empty bar, and values outside the
    // range stop at its ends. A value of 3 with a maximum of 8 gives 0.375, which is step 375.
    if (maximum_ > 0 && std::isfinite(value_)) fraction = std::clamp(value_ / maximum_, 0.0, 1.0);
    setValue(static_cast<int>(std::lround(fraction * kSteps)));
    emit doubleValueChanged();
}

// --- ResultsTableView --------------------------------------------------------

class ResultsTableView::Model : public QAbstractTableModel {
public:
    explicit Model(ResultsTableView* view) : QAbstractTableModel(view), view_(view) {}
    ResultsTableView* view_;
    QStringList identifiers;
    QStringList titles;
    std::function<int()> rows;
    std::function<QString(const QString&, int)> cell;

    int rowCount(const QModelIndex& parent) const override {
        // A table's cells have no children, so a valid parent has no rows; nor are there any
        // before a data source is set.
        if (parent.isValid() || !rows) return 0;
        return std::max(0, rows());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(identifiers.size());
    }
    // Rows here are data rows, before sorting. For display, the text from displayText_ goes first
    // and the data source's own text is the fallback; a null string becomes an empty variant.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || !cell) return {};
        const QString id = identifiers.value(index.column());
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            if (view_->displayText_)
                if (const auto shown = view_->displayText_(id, index.row())) return *shown;
            const QString value = cell(id, index.row());
            return value.isNull() ? QVariant() : QVariant(value);
        }
        // A valid key from sortKey_ is compared by its own type, so 9 comes before 10. Without one
        // the cell's text is compared, where "10" comes before "9".
        if (role == kSortRole) {
            if (view_->sortKey_) {
                const QVariant key = view_->sortKey_(id, index.row());
                if (key.isValid()) return key;
            }
            return cell(id, index.row());
        }
        if (role == Qt::TextAlignmentRole) {
            const QString id = identifiers.value(index.column());
            if (id == column::kNumber || id == column::kSize)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        }
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return titles.value(section);
        if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole) {
            const QString id = identifiers.value(section);
            if (id == column::kNumber || id == column::kSize)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        }
        return {};
    }
    // A full reset makes the view ask for everything again. It also clears the selection and the
    // current row, so callers that need them must read them before.
    void reload() {
        beginResetModel();
        endResetModel();
    }
};

// Holds the order on screen. Row numbers from the view are positions in this order and must go
// through mapToSource before they are used on the data.
class ResultsTableView::Sorter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
};

ResultsTableView::ResultsTableView(QWidget* parent)
    : QTableView(parent), model_(new Model(this)), sorter_(new Sorter(this)) {
    sorter_->setSourceModel(model_);
    sorter_->setSortRole(kSortRole);
    // Rows are not moved by themselves when data changes.
    sorter_->setDynamicSortFilter(false);
    setModel(sorter_);
    // Enabling sorting sorts at once by the header's current column, so the call that clears the
    // sort column has to come after it.
    setSortingEnabled(true);
    sortByColumn(-1, Qt::AscendingOrder);  // the engine's order until a header is clicked
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(kLeastRowHeight);
    horizontalHeader()->setHighlightSections(false);
}

// The widths are kept so that they can be scaled again when the font changes. The columns should
// be set first, since a width for a column that does not exist yet has no effect.
void ResultsTableView::setColumnWidthsAt10Points(QList<int> widths) {
    widthsAt10Points_ = std::move(widths);
    followFont();
}

void ResultsTableView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) followFont();
    QTableView::changeEvent(event);
}

void ResultsTableView::followFont() {
    // Rows 30 pixels high, taller when a large desktop font needs it.
    verticalHeader()->setDefaultSectionSize(std::max(kLeastRowHeight, fontMetrics().height() + 14));
    // A font sized in pixels reports no point size, so the size actually used is asked for
    // instead.
    const double points = font().pointSizeF() > 0 ? font().pointSizeF() : QFontInfo(font()).pointSizeF();
    // Wider under a larger font; never narrower, as the cells' padding does not shrink.
    const double scale = std::max(1.0, points / 10);
    for (int column = 0; column < widthsAt10Points_.size(); ++column)
        if (widthsAt10Points_[column] > 0) setColumnWidth(column, int(std::lround(widthsAt10Points_[column] * scale)));
}

// Returns data rows in ascending order, whatever order the table shows them in.
QList<int> ResultsTableView::selectedRows() const {
    QList<int> rows;
    if (!selectionModel()) return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows << sorter_->mapToSource(index).row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

int ResultsTableView::selectedRow() const {
    // The current row when it is selected, else the first selected one.
    const QModelIndex current = currentIndex();
    // The current row can be unselected, for instance after a Ctrl-click has removed it from the
    // selection, so it is not taken unchecked.
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return sorter_->mapToSource(current).row();
    const QList<int> rows = selectedRows();
    return rows.isEmpty() ? -1 : rows.front();
}

// A row outside the data maps to an invalid index and leaves the selection unchanged.
void ResultsTableView::selectDataRow(int row) {
    const QModelIndex index = sorter_->mapFromSource(model_->index(row, 0));
    if (index.isValid()) selectRow(index.row());
}

// Steps through the rows in the order shown and wraps at both ends; -1 means that the row is not
// shown.
int ResultsTableView::dataRowShownAfter(int row, int step) const {
    const QModelIndex shown = sorter_->mapFromSource(model_->index(row, 0));
    const int count = sorter_->rowCount();
    if (!shown.isValid() || count == 0) return -1;
    // The remainder of a negative number is negative in C++, hence the added count. From position
    // 0 of 5, a step of -1 gives (-1 + 5) % 5 = 4, the last row.
    const int next = ((shown.row() + step) % count + count) % count;
    return sorter_->mapToSource(sorter_->index(next, 0)).row();
}

// The two lists run in parallel by column; a missing title leaves its header blank.
void ResultsTableView::setColumnIdentifiers(const QStringList& identifiers, const QStringList& titles) {
    model_->identifiers = identifiers;
    model_->titles = titles;
    model_->reload();
}

QString ResultsTableView::columnIdentifier(int column) const { return model_->identifiers.value(column); }

// Both functions are kept and called whenever the view needs a count or a cell, so whatever they
// refer to must outlive the table or be replaced first.
void ResultsTableView::setDataSource(std::function<int()> rowCount,
                                     std::function<QString(const QString& column, int row)> cell) {
    model_->rows = std::move(rowCount);
    model_->cell = std::move(cell);
    model_->reload();
}

void ResultsTableView::reloadData() { model_->reload(); }

int ResultsTableView::numberOfRows() const { return model_->rowCount(QModelIndex()); }

void ResultsTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Set before the action runs so that it can read the row. The action also runs for a double
    // click on empty space, where the row is -1.
    clickedRow_ = index.isValid() ? sorter_->mapToSource(index).row() : -1;
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && doubleAction_) doubleAction_();
}

// --- ImageView ---------------------------------------------------------------

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 240);
    // Tells Qt not to clear the background, so paintEvent has to cover the whole widget, which its
    // first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

namespace {
constexpr int kStripHeight = 34;
constexpr int kMargin = 24;
constexpr double kMinZoom = 1.0 / 64, kMaxZoom = 64;
}  // namespace

void ImageView::setImage(const QImage& image) {
    image_ = image;
    updateMinimumSize();
    update();
}

void ImageView::setFacts(const PreviewFacts& facts) {
    facts_ = facts;
    updateMinimumSize();
    update();
}

void ImageView::setZoom(double zoom) {
    // Zero, or anything below it, means fitted to the area; other values are held between the two
    // limits.
    zoom_ = zoom <= 0 ? 0 : std::clamp(zoom, kMinZoom, kMaxZoom);
    updateMinimumSize();
    update();
}

void ImageView::zoomBy(double factor) {
    double current = zoom_;
    if (current <= 0) {  // from fitted: the scale it is shown at now
        const QSize document = facts_.size.isValid() ? facts_.size : image_.size();
        // The same area as in paintEvent, so zooming continues from the scale on screen. A 4000 by
        // 2000 document in an area of 1000 by 800 is shown at min(0.25, 0.4) = 0.25, and a factor
        // of 2 takes it to 0.5.
        const QSize area = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin - kStripHeight).size();
        current = document.isEmpty() ? 1
                                     : std::min(double(area.width()) / document.width(),
                                                double(area.height()) / document.height());
    }
    setZoom(current * factor);
}

// With a fixed zoom the widget needs room for the whole picture, its margins and the strip: 1000
// by 500 at zoom 2 needs 2048 by 1082. Fitted or without an image, the small minimum is enough.
void ImageView::updateMinimumSize() {
    const QSize document = facts_.size.isValid() ? facts_.size : image_.size();
    if (zoom_ <= 0 || image_.isNull() || document.isEmpty()) {
        setMinimumSize(320, 240);
        return;
    }
    const QSize shown(int(std::ceil(document.width() * zoom_)), int(std::ceil(document.height() * zoom_)));
    setMinimumSize(shown.width() + 2 * kMargin, shown.height() + 2 * kMargin + kStripHeight);
}

// Prefers the size given in the facts to that of the image, which may differ from it. The zoom
// appears only when it is fixed, and the note on missing rows goes in front.
QString ImageView::sizeText() const {
    if (image_.isNull()) return {};
    const QSize document = facts_.size.isValid() ? facts_.size : image_.size();
    QString text = QStringLiteral("%1 \u00d7 %2 pixels").arg(document.width()).arg(document.height());
    if (zoom_ > 0) text += QStringLiteral(" \u00b7 %1 %").arg(qRound(zoom_ * 100));
    if (facts_.cutOff())
        text = QStringLiteral("Cut off: %1 of %2 rows in the file \u00b7 ").arg(facts_.rowsPresent).arg(facts_.rowsAnnounced) + text;
    return text;
}

void ImageView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0x2b, 0x2f, 0x36));
    // A strip along the bottom names the file and its size.
    const int stripHeight = kStripHeight;
    const QRect strip(0, height() - stripHeight, width(), stripHeight);
    painter.fillRect(strip, QColor(0x22, 0x25, 0x2b));
    QString name = window() ? window()->windowTitle() : QString();
    // The suffix is 8 characters long, so "Layer 1-preview" is shown as "Layer 1".
    if (name.endsWith(QLatin1String("-preview"))) name.chop(8);
    painter.setPen(QColor(0xe5, 0xe7, 0xeb));
    painter.drawText(strip.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, name);
    // A file that holds fewer rows than announced is marked in amber.
    painter.setPen(facts_.cutOff() ? QColor(0xf5, 0x9e, 0x0b) : QColor(0x9c, 0xa3, 0xaf));
    painter.drawText(strip.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignRight, sizeText());

    const QRect area = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin - stripHeight);
    if (image_.isNull()) {
        painter.setPen(QColor(0x9c, 0xa3, 0xaf));
        painter.drawText(area, Qt::AlignCenter, tr("This file cannot be shown"));
        return;
    }
    QSize fitted = image_.size();
    // At a fixed zoom the target follows the document's size, and the image is stretched or
    // reduced to fill it; when fitted, the image's own proportions decide.
    const QSize document = facts_.size.isValid() ? facts_.size : image_.size();
    if (zoom_ > 0)
        fitted = QSize(int(std::ceil(document.width() * zoom_)), int(std::ceil(document.height() * zoom_)));
    else
        fitted.scale(area.size(), Qt::KeepAspectRatio);
    const QRect target(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
                       fitted.width(), fitted.height());
    // A checkerboard under the image, so that blank (transparent) parts read
    // as blank and not as black. Only its cells in the part being painted:
    // zoomed in, the image is many screens wide, and painting every cell of
    // it froze the window for seconds a step.
    const int cell = 10;
    const QRect painted = target & event->rect();
    painter.save();
    // Cells at the edges reach past the painted part, and the clip keeps them from spilling over.
    painter.setClipRect(painted);
    // Counting from the target's corner keeps the pattern steady across partial repaints. With the
    // target at 100 and painting from 137, the first column is 3 and drawing starts at 130.
    const int firstColumn = (painted.left() - target.left()) / cell, firstRow = (painted.top() - target.top()) / cell;
    for (int row = firstRow, y = target.top() + firstRow * cell; !painted.isEmpty() && y <= painted.bottom(); ++row, y += cell)
        for (int column = firstColumn, x = target.left() + firstColumn * cell; x <= painted.right(); ++column, x += cell)
            painter.fillRect(x, y, cell, cell, (row + column) % 2 ? QColor(0xd9, 0xdc, 0xe1) : QColor(0xf4, 0xf5, 0xf7));
    painter.restore();
    // Enlarged, every pixel shows as a sharp square (a smoothed small image
    // would hide what was salvaged); reduced, it is filtered.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, fitted.width() < image_.width());
    painter.drawImage(target, image_);
}

// --- MainWindow --------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    // Without a callback the window may close. A refusal ends here, before anything is saved or
    // willClose is told.
    if (shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    saveWindowGeometry(this);
    if (willClose) willClose();
}

namespace {

// Accepts exactly one local file or folder; several items, a web link or no link at all give an
// empty path.
QString droppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().front();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only if the drag was accepted on entering, so unsuitable data is turned
    // away here.
    if (fileDropped && !droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString path = droppedFile(event->mimeData());
    // Left unaccepted, the event tells the drag's source that nothing was taken.
    if (path.isEmpty() || !fileDropped) return;
    event->acceptProposedAction();
    fileDropped(path);
}

}  // namespace belvix::app
