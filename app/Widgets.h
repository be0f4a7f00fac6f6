// The small widgets the window is made of: pages chosen by identifier, a
// progress bar that keeps the exact value it was given, the results table and
// its model, the preview image view and the main window that asks before it
// closes.
#pragma once

#include <QAbstractTableModel>
#include <QImage>
#include <QMainWindow>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStringList>
#include <QTableView>
#include <QWidget>

#include "app/PreviewFacts.h"

#include <functional>
#include <optional>

namespace belvix::app {

// The integer tag of a view, kept as the dynamic property "tag" (0 when unset).
int tagOf(const QObject* view);
void setTag(QObject* view, int tag);
// The first descendant of `root` (or `root` itself) with the given tag.
QWidget* viewWithTag(QWidget* root, int tag);

// Keeps a top-level window on its screen: no larger than the screen's
// available area (its minimum size shrunk too when the screen is smaller
// still) and moved so that it lies wholly inside it.
void fitToScreen(QWidget* window);
// The main window's size and place from the last run (then fitted to the
// screen), and keeping them for the next one.
void restoreWindowGeometry(QWidget* window);
void saveWindowGeometry(const QWidget* window);

// Pages identified by strings (the window's are in Identifiers.h).
class TabView : public QStackedWidget {
    Q_OBJECT
public:
    using QStackedWidget::QStackedWidget;
    void addTabViewItem(const QString& identifier, QWidget* page);
    void selectTabViewItemWithIdentifier(const QString& identifier);
    QString identifierOfSelectedItem() const;

signals:
    void selectedIdentifierChanged(const QString& identifier);
};

// A progress bar whose value is a double. The exact value is kept as given
// (reports outside the range included); the bar shows it clamped.
class ProgressIndicator : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressIndicator(QWidget* parent = nullptr);
    void setDoubleValue(double value);
    double doubleValue() const { return value_; }
    void setMaxValue(double maximum);
    double maxValue() const { return maximum_; }
    QString text() const override;

signals:
    void doubleValueChanged();

private:
    void refresh();
    double value_ = 0;
    double maximum_ = 100;
};

// The results table: rows and cells come from the data source; it knows its
// selected row and the row of the last double click (-1 for none).
class ResultsTableView : public QTableView {
    Q_OBJECT
public:
    explicit ResultsTableView(QWidget* parent = nullptr);
    // Rows are data-source rows, whatever the order the user sorted by.
    int selectedRow() const;
    QList<int> selectedRows() const;
    // Selects data-source row `row` alone.
    void selectDataRow(int row);
    // The data-source row shown `step` rows below data-source row `row` (above
    // for a negative step), going round at either end: the order the user
    // sees, whatever the column sorted by. -1 when `row` is not shown.
    int dataRowShownAfter(int row, int step) const;
    // What a cell shows when it differs from its data-source value (human
    // sizes, kinds in words), and the value it sorts by; none: the value.
    void setDisplayText(std::function<std::optional<QString>(const QString& column, int row)> text) {
        displayText_ = std::move(text);
    }
    void setSortKey(std::function<QVariant(const QString& column, int row)> key) { sortKey_ = std::move(key); }
    int clickedRow() const { return clickedRow_; }
    // Column identifiers, left to right.
    void setColumnIdentifiers(const QStringList& identifiers, const QStringList& titles);
    QString columnIdentifier(int column) const;
    void setDataSource(std::function<int()> rowCount, std::function<QString(const QString& column, int row)> cell);
    void reloadData();
    void setDoubleAction(std::function<void()> action) { doubleAction_ = std::move(action); }
    int numberOfRows() const;
    // Column widths in pixels as drawn for a 10 pt font (0: the column's
    // width is left to its resize mode); they grow with a larger font.
    void setColumnWidthsAt10Points(QList<int> widths);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Model;
    Model* model_;
    class Sorter;
    Sorter* sorter_;
    int clickedRow_ = -1;
    std::function<void()> doubleAction_;
    std::function<std::optional<QString>(const QString&, int)> displayText_;
    std::function<QVariant(const QString&, int)> sortKey_;
    QList<int> widthsAt10Points_;
    void followFont();
    friend class Model;
};

// Shows one image scaled to fit, centred, on a neutral background; an empty
// view shows only the background.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    // The document's own size and whether its data were cut short.
    void setFacts(const PreviewFacts& facts);
    const PreviewFacts& facts() const { return facts_; }
    // 0: fitted to the view; otherwise document pixels per screen pixel
    // (1: actual size). Enlarged images keep sharp pixels.
    void setZoom(double zoom);
    double zoom() const { return zoom_; }
    void zoomBy(double factor);
    QSize sizeHint() const override { return {640, 480}; }
    // The text of the bottom strip's right side.
    QString sizeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateMinimumSize();
    QImage image_;
    PreviewFacts facts_;
    double zoom_ = 0;
};

// The main window. Before closing it asks `shouldClose`; once it closes it
// calls `willClose`.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
    std::function<bool()> shouldClose;
    std::function<void()> willClose;
    // A single local file dropped on the window.
    std::function<void(const QString& path)> fileDropped;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace belvix::app
