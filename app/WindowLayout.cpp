/*
 * Builds the user interface in code: a main window with home, repair, results and saving pages, a
 * preview window, a stop confirmation and a menu bar. Small helpers produce styled labels,
 * buttons, cards and scrolling pages, and loadMainWindow assembles them. Widgets come first, then
 * the controller receives plain pointers to them, then signals, menus and tab order are set, and
 * last the home page is selected and the awakeFromNib hooks run. The returned layout owns the main
 * window, and the other widgets belong to that window through Qt's parent links, so the plain
 * pointers are valid only while it lives.
 */
#include "app/WindowLayout.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/AppConfig.h"
#include "app/HoverButton.h"
#include "app/Identifiers.h"
#include "app/TarvikRepairPSD_AppDelegate.h"
#include "app/Widgets.h"

namespace belvix::app {

namespace {

// The role becomes the object name, which is what a style sheet selector or findChild matches.
// Roles are shared, not unique: "statusText" and "percentText" each occur on both the repair and
// the saving page, so a lookup by role has to start from the right page.
QLabel* label(const QString& text, const char* role, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(role));
    return l;
}

// The button has no parent yet; adding it to a layout that is installed on a widget gives it one.
// `primary` changes only the object name, so any difference in look between the two kinds has to
// come from styling by that name.
QPushButton* button(const QString& text, bool primary) {
    auto* b = new QPushButton(text);
    b->setObjectName(primary ? QStringLiteral("primaryButton") : QStringLiteral("secondaryButton"));
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(36);
    return b;
}

QFrame* card() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("card"));
    return frame;
}

// The tag picks the picture and also ends the object name, so tag 103 gives "hoverButton103". The
// awakeFromNib call for these buttons is left to the end of loadMainWindow.
HoverButton* hoverButton(int tag, const QString& toolTip, QWidget* parent) {
    auto* b = new HoverButton(parent);
    b->setTag(tag);
    b->setObjectName(QStringLiteral("hoverButton%1").arg(tag));
    b->setToolTip(toolTip);
    b->setImageNamed(HoverButton::normalImageForTag(tag));
    return b;
}

// Returns the page widget and hands its layout back through the reference, so the caller's null
// pointer is set on return and further rows can be added below the subtitle. The layout is
// installed on the widget at once, which makes each label added here a child of the page
// immediately.
QWidget* page(QVBoxLayout*& layout, const QString& title, const QString& subtitle) {
    auto* p = new QWidget;
    p->setObjectName(QStringLiteral("page"));
    layout = new QVBoxLayout(p);
    layout->setContentsMargins(32, 18, 32, 16);
    layout->setSpacing(8);
    layout->addWidget(label(title, "pageTitle"));
    QLabel* sub = label(subtitle, "pageSubtitle");
    sub->setWordWrap(true);
    layout->addWidget(sub);
    layout->addSpacing(4);
    return p;
}

// A page inside a scroll area: on a window smaller than the page (a small
// screen, a large scale factor) nothing is cut off, it scrolls.
QWidget* scrolled(QWidget* content) {
    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("pageScroll"));
    area->setFrameShape(QFrame::NoFrame);
    // Lets the page grow with the viewport, so its stretches and wrapped labels use the full width
    // and height. Without it the page would stay at its own size in a corner of a large window.
    // Scroll bars appear once the viewport is smaller than the page's minimum size.
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);  // Tab goes to the page's controls (it scrolls them into view)
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area takes ownership of the page. The page should have its layout by now, as a
    // widget given a layout only after this call may not be sized properly.
    area->setWidget(content);
    return area;
}

}  // namespace

// The controller `c` is filled with pointers and captured by reference in many handlers, so it has
// to outlive the window's last event. Call this after the QApplication exists, as widgets cannot
// be created without one.
WindowLayout loadMainWindow(TarvikRepairPSD_AppDelegate& c) {
    WindowLayout w;
    w.window = std::make_unique<MainWindow>();
    // Handlers below capture this plain pointer, never `w`, which is a local. Returning `w` passes
    // on ownership but leaves the window at the same address, so the captured pointers stay good.
    MainWindow* window = w.window.get();
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setWindowTitle(QStringLiteral("Belvix PSD Repair"));
    // Fits 800 x 600 at scale 1 and 1366 x 768 at 150 % (910 x 512) with
    // room for the window manager's frame and panels.
    window->setMinimumSize(kMinimumWindowSize);
    window->resize(kDefaultWindowSize);

    auto* central = new QWidget;
    central->setObjectName(QStringLiteral("central"));
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // --- header with the toolbar buttons ---------------------------------------
    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("headerBar"));
    // 60 pixels high, more when a large desktop font needs it.
    header->setMinimumHeight(60);
    // A fixed vertical policy holds the header at its size hint, or at the 60 pixel minimum if
    // that is larger. Spare window height therefore goes to the pages, which are added with
    // stretch 1.
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 0, 18, 0);
    headerRow->setSpacing(12);
    auto* logo = new QLabel;
    QPixmap logoImage(QStringLiteral(":/images/app_icon.png"));
    logo->setPixmap(logoImage.scaled(38, 38, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    headerRow->addWidget(logo);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    // Equal stretches above and below keep the two title lines vertically centred, however tall
    // the header becomes.
    titles->addStretch();
    titles->addWidget(label(QStringLiteral("Belvix PSD Repair"), "appTitle"));
    titles->addWidget(label(QStringLiteral("Recovery for damaged Photoshop documents"), "appSubtitle"));
    titles->addStretch();
    headerRow->addLayout(titles);
    headerRow->addStretch();
    w.homeButton = hoverButton(103, QStringLiteral("Home"), header);
    w.updateButton = hoverButton(102, QStringLiteral("Check for updates"), header);
    w.helpButton = hoverButton(101, QStringLiteral("Help"), header);
    headerRow->addWidget(w.homeButton);
    headerRow->addWidget(w.updateButton);
    headerRow->addWidget(w.helpButton);
    root->addWidget(header);

    auto* tabs = new TabView;
    tabs->setObjectName(QStringLiteral("tabView"));
    root->addWidget(tabs, 1);

    // --- home -------------------------------------------------------------------
    QVBoxLayout* home = nullptr;
    // `home` is null until page() sets it through its reference parameter; the repair, results and
    // saving pages below follow the same pattern.
    QWidget* homePage = page(home, QStringLiteral("Repair a damaged Photoshop document"),
                             QStringLiteral("Choose a damaged .psd, .pdd or .psb document. Belvix PSD Repair salvages its "
                                            "thumbnail, every layer it can find and the flattened image into "
                                            "separate files that you can preview and save."));
    QFrame* chooseCard = card();
    auto* chooseLayout = new QVBoxLayout(chooseCard);
    chooseLayout->setContentsMargins(22, 18, 22, 20);
    chooseLayout->setSpacing(10);
    chooseLayout->addWidget(label(QStringLiteral("Damaged document"), "fieldCaption"));
    auto* chooseRow = new QHBoxLayout;
    chooseRow->setSpacing(10);
    auto* pathField = new QLineEdit;
    pathField->setObjectName(QStringLiteral("filePathTextField"));
    // The path can be selected and copied but not typed, so the field shows only what code puts
    // there. It still takes keyboard focus, which is why it has a place in the tab order below.
    pathField->setReadOnly(true);
    pathField->setPlaceholderText(QStringLiteral("No document chosen"));
    pathField->setMinimumHeight(36);
    chooseRow->addWidget(pathField, 1);
    w.chooseFileButton = button(QStringLiteral("Choose File…"), false);
    chooseRow->addWidget(w.chooseFileButton);
    chooseLayout->addLayout(chooseRow);
    home->addWidget(chooseCard);
    home->addSpacing(8);
    auto* repairRow = new QHBoxLayout;
    repairRow->addStretch();
    // A real text button (not a picture of its words): the style's font,
    // the desktop's text scaling and a screen reader all reach it.
    w.repairButton = button(QStringLiteral("&Repair File"), true);
    // Replaces the "primaryButton" name that button() gave it, so style rules written for that
    // name no longer match this button. It needs rules of its own under "repairButton".
    w.repairButton->setObjectName(QStringLiteral("repairButton"));
    w.repairButton->setToolTip(QStringLiteral("Repair the chosen document"));
    w.repairButton->setMinimumSize(200, 44);
    repairRow->addWidget(w.repairButton);
    repairRow->addStretch();
    home->addLayout(repairRow);
    home->addSpacing(14);
    auto* stepsRow = new QHBoxLayout;
    stepsRow->setSpacing(28);
    stepsRow->addStretch();
    const QStringList steps = {QStringLiteral("Choose the damaged document"), QStringLiteral("Repair it"),
                               QStringLiteral("Preview and save the salvaged files")};
    // The number shown is the index plus one: i = 0 puts "1" beside "Choose the damaged document",
    // and i = 2 puts "3" beside the saving step.
    for (int i = 0; i < steps.size(); ++i) {
        auto* step = new QHBoxLayout;
        step->setSpacing(8);
        QLabel* number = label(QString::number(i + 1), "stepNumber");
        number->setAlignment(Qt::AlignCenter);  // its size follows its font (the style sheet)
        step->addWidget(number);
        step->addWidget(label(steps[i], "stepText"));
        stepsRow->addLayout(step);
    }
    stepsRow->addStretch();
    home->addLayout(stepsRow);
    // After a save: where the files went, and a way there.
    auto* savedRow = new QWidget;
    auto* savedLayout = new QHBoxLayout(savedRow);
    savedLayout->setContentsMargins(0, 10, 0, 0);
    QLabel* savedText = label(QString(), "stepText");
    savedText->setWordWrap(true);
    savedLayout->addWidget(savedText, 1);
    w.openFolderButton = button(QStringLiteral("&Open Folder"), false);
    savedLayout->addWidget(w.openFolderButton);
    // An explicitly hidden child stays hidden when its parent window is shown, and takes no room
    // in the layout. The row appears only after code shows it through c.savedFolderArea.
    savedRow->hide();
    home->addWidget(savedRow);
    home->addStretch();
    tabs->addTabViewItem(screen::kHome, scrolled(homePage));

    // --- repair -------------------------------------------------------------------
    QVBoxLayout* repair = nullptr;
    QWidget* repairPage = page(repair, QStringLiteral("Repairing your document"),
                               QStringLiteral("The document is searched for its thumbnail, its layers and its "
                                              "flattened image. This can take a while for large documents."));
    QFrame* progressCard = card();
    auto* progressLayout = new QVBoxLayout(progressCard);
    progressLayout->setContentsMargins(22, 20, 22, 22);
    progressLayout->setSpacing(12);
    QLabel* source = label(QString(), "sourcePath");
    source->setWordWrap(true);
    source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progressLayout->addWidget(source);
    auto* statusRow = new QHBoxLayout;
    QLabel* status = label(QString(), "statusText");
    statusRow->addWidget(status, 1);
    // Starts with a text of its own because the label is otherwise written only when the bar
    // signals a change.
    QLabel* percent = label(QStringLiteral("0 %"), "percentText");
    statusRow->addWidget(percent);
    progressLayout->addLayout(statusRow);
    auto* repairBar = new ProgressIndicator;
    repairBar->setObjectName(QStringLiteral("repairProgressBar"));
    repairBar->setFixedHeight(12);
    progressLayout->addWidget(repairBar);
    QObject::connect(repairBar, &ProgressIndicator::doubleValueChanged, percent, [repairBar, percent] {
        // Uses the bar's integer value(), not the exact double, so the figure agrees with what is
        // drawn. Integer division drops the remainder: 457 gives "45 %", 999 gives "99 %", and 100
        // % appears only from 1000 on.
        percent->setText(QStringLiteral("%1 %").arg(repairBar->value() / 10));
    });
    repair->addWidget(progressCard);
    repair->addSpacing(8);
    auto* stopRow = new QHBoxLayout;
    stopRow->addStretch();
    w.stopButton = button(QStringLiteral("Stop Repair"), false);
    stopRow->addWidget(w.stopButton);
    repair->addLayout(stopRow);
    repair->addStretch();
    tabs->addTabViewItem(screen::kRepair, scrolled(repairPage));

    // --- results --------------------------------------------------------------------
    QVBoxLayout* results = nullptr;
    QWidget* resultsPage = page(results, QStringLiteral("Salvaged files"),
                                QStringLiteral("Double-click a file, or select it and press Preview, to look at it. "
                                               "Save All copies every file into a folder of your choice."));
    // page() does not return its title label, so it is found by object name. The search starts at
    // this page because the other pages have a "pageTitle" too. The result is used unchecked, so
    // the name here must match the role used in page().
    QLabel* resultsTitle = resultsPage->findChild<QLabel*>(QStringLiteral("pageTitle"));
    resultsTitle->setWordWrap(true);  // a long document name never widens the window
    auto* table = new ResultsTableView;
    table->setObjectName(QStringLiteral("tableView"));
    // The layer a layer or mask file holds, by the name the user gave it.
    table->setColumnIdentifiers({column::kNumber, column::kName, column::kKind, column::kLayer, column::kSize},
                                {QStringLiteral("No."), QStringLiteral("File name"), QStringLiteral("Kind"),
                                 QStringLiteral("Layer"), QStringLiteral("Size")});
    // Resize modes are set by column index, so the columns must already exist;
    // setColumnIdentifiers therefore comes first. Adding or moving a column means changing these
    // indexes and the width list below together.
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    // The file name column takes whatever width the others leave. At a 10 pt font those are 70 +
    // 160 + 150 + 100 = 480 pixels, so 800 pixels of column space leave 320 for names. Its 0 in
    // the width list leaves the sizing to this mode.
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Interactive);
    table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Interactive);
    table->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Fixed);
    table->setColumnWidthsAt10Points({70, 0, 160, 150, 100});  // room for "Layered document"
    results->addWidget(table, 1);
    QLabel* resultsMessage = label(QString(), "resultsMessage");
    resultsMessage->setWordWrap(true);
    resultsMessage->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Text set on this label is read as HTML. A file name or other plain text placed in it needs
    // its "<" and "&" escaped first, or parts of it may vanish or be taken as markup.
    resultsMessage->setTextFormat(Qt::RichText);
    // The message and the table have the same stretch, and a hidden widget takes no space. Showing
    // one and hiding the other therefore gives the visible one the whole area.
    resultsMessage->hide();
    results->addWidget(resultsMessage, 1);
    // The buttons sit in a widget of their own rather than a bare layout, so the controller can
    // show or hide the row as one through c.resultsActions.
    auto* resultActions = new QWidget;
    auto* resultButtons = new QHBoxLayout(resultActions);
    resultButtons->setContentsMargins(0, 6, 0, 0);
    resultButtons->setSpacing(10);
    resultButtons->addStretch();
    w.previewButton = button(QStringLiteral("Preview"), false);
    w.saveButton = button(QStringLiteral("Save All…"), true);
    w.saveSelectedButton = button(QStringLiteral("Save &Selected…"), false);
    w.saveSelectedButton->setEnabled(false);
    resultButtons->addWidget(w.previewButton);
    resultButtons->addWidget(w.saveSelectedButton);
    resultButtons->addWidget(w.saveButton);
    results->addWidget(resultActions);
    tabs->addTabViewItem(screen::kResults, scrolled(resultsPage));

    // --- saving -----------------------------------------------------------------------
    QVBoxLayout* saving = nullptr;
    QWidget* savingPage = page(saving, QStringLiteral("Saving the salvaged files"),
                               QStringLiteral("Every salvaged file is copied into the folder below under its own "
                                              "name. A cancelled save removes the files it has copied."));
    QFrame* saveCard = card();
    auto* saveLayout = new QVBoxLayout(saveCard);
    saveLayout->setContentsMargins(22, 20, 22, 22);
    saveLayout->setSpacing(10);
    saveLayout->addWidget(label(QStringLiteral("Destination"), "fieldCaption"));
    QLabel* destination = label(QString(), "destinationPath");
    destination->setWordWrap(true);
    destination->setTextInteractionFlags(Qt::TextSelectableByMouse);
    saveLayout->addWidget(destination);
    saveLayout->addSpacing(6);
    auto* saveStatusRow = new QHBoxLayout;
    QLabel* saveStatus = label(QString(), "statusText");
    saveStatusRow->addWidget(saveStatus, 1);
    QLabel* saveCount = label(QString(), "percentText");
    saveStatusRow->addWidget(saveCount);
    saveLayout->addLayout(saveStatusRow);
    auto* saveBar = new ProgressIndicator;
    saveBar->setObjectName(QStringLiteral("saveProgressBar"));
    saveBar->setFixedHeight(12);
    saveLayout->addWidget(saveBar);
    QObject::connect(saveBar, &ProgressIndicator::doubleValueChanged, saveCount, [saveBar, saveCount] {
        // Counts come from the exact value and maximum, cut to whole numbers: value 3 with maximum
        // 12 reads "3 of 12 files". The label is rewritten only on doubleValueChanged and is empty
        // until the first one.
        saveCount->setText(QStringLiteral("%1 of %2 files")
                               .arg(static_cast<qint64>(saveBar->doubleValue()))
                               .arg(static_cast<qint64>(saveBar->maxValue())));
    });
    saving->addWidget(saveCard);
    saving->addSpacing(8);
    auto* cancelRow = new QHBoxLayout;
    cancelRow->addStretch();
    w.cancelSavingButton = button(QStringLiteral("Cancel"), false);
    cancelRow->addWidget(w.cancelSavingButton);
    saving->addLayout(cancelRow);
    saving->addStretch();
    tabs->addTabViewItem(screen::kSaving, scrolled(savingPage));

    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("footerBar"));
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(24, 6, 24, 8);
    footerRow->addWidget(label(QStringLiteral("Version %1").arg(buildVersion()), "footerText"));
    footerRow->addStretch();
    footerRow->addWidget(label(QStringLiteral("Your original document is only read, never changed."), "footerText"));
    root->addWidget(footer);
    // The window takes ownership of `central` and, with it, the header, pages and footer. The tab
    // order set below needs this done first, because both widgets of a setTabOrder pair must be in
    // the same window.
    window->setCentralWidget(central);

    // --- the preview window ---------------------------------------------------------
    auto* preview = new QWidget(window, Qt::Window);
    preview->setObjectName(QStringLiteral("previewWindow"));
    preview->setWindowTitle(QStringLiteral("Preview"));
    preview->resize(760, 560);
    preview->setMinimumSize(320, 240);
    auto* previewLayout = new QVBoxLayout(preview);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->setSpacing(0);
    auto* previewBar = new QFrame;
    previewBar->setObjectName(QStringLiteral("previewBar"));
    auto* previewButtons = new QHBoxLayout(previewBar);
    previewButtons->setContentsMargins(10, 6, 10, 6);
    previewButtons->setSpacing(6);
    // Adds each button to the bar as it is made, so the order of the calls is the order on screen.
    // The tooltip joins tip and keys, as in "Zoom out (Ctrl+-)". The symbols on the buttons say
    // little to a screen reader, so the tip is the accessible name as well.
    auto previewButton = [&](const QString& text, const QString& tip, const QKeySequence& keys) {
        auto* b = new QPushButton(text);
        b->setObjectName(QStringLiteral("secondaryButton"));
        b->setToolTip(QStringLiteral("%1 (%2)").arg(tip, keys.toString(QKeySequence::NativeText)));
        b->setAccessibleName(tip);
        // Has to come after the text is set: setting a button's text replaces its shortcut with
        // the text's mnemonic, or with none.
        b->setShortcut(keys);
        previewButtons->addWidget(b);
        return b;
    };
    w.previewPrevious = previewButton(QStringLiteral("\u25c0"), QStringLiteral("Previous file"), QKeySequence(Qt::Key_PageUp));
    w.previewNext = previewButton(QStringLiteral("\u25b6"), QStringLiteral("Next file"), QKeySequence(Qt::Key_PageDown));
    // Called between two groups of buttons, so it pushes the zoom buttons to the right edge and
    // leaves the file buttons on the left.
    previewButtons->addStretch();
    QPushButton* zoomOut = previewButton(QStringLiteral("\u2212"), QStringLiteral("Zoom out"), QKeySequence(Qt::CTRL | Qt::Key_Minus));
    QPushButton* zoomIn = previewButton(QStringLiteral("+"), QStringLiteral("Zoom in"), QKeySequence(Qt::CTRL | Qt::Key_Plus));
    QPushButton* actual = previewButton(QStringLiteral("1:1"), QStringLiteral("Actual size"), QKeySequence(Qt::CTRL | Qt::Key_1));
    QPushButton* fit = previewButton(QStringLiteral("Fit"), QStringLiteral("Fit to window"), QKeySequence(Qt::CTRL | Qt::Key_0));
    for (QPushButton* b : {w.previewPrevious, w.previewNext, zoomOut, zoomIn, actual, fit}) {
        b->setMinimumHeight(28);
        // A widget's own style sheet wins over the application's for the properties it sets, so
        // only width and padding change here and the rest of the "secondaryButton" look remains.
        b->setStyleSheet(QStringLiteral("min-width: 36px; padding: 0 8px;"));
    }
    previewLayout->addWidget(previewBar);
    auto* previewScroll = new QScrollArea;
    previewScroll->setFrameShape(QFrame::NoFrame);
    // The view fills the viewport, but the area never shrinks it below its minimum size. An image
    // view that raises its minimum size thus gets scroll bars, and one with a small minimum
    // follows the window.
    previewScroll->setWidgetResizable(true);
    w.previewImage = new ImageView;
    // The help button is given 101 too, so this number singles out the image view only when the
    // search starts in the preview window.
    setTag(w.previewImage, 101);
    previewScroll->setWidget(w.previewImage);
    previewLayout->addWidget(previewScroll, 1);
    ImageView* view = w.previewImage;
    // The two zoom factors are reciprocals, about 0.667 and 1.5, with a product of 1. Changing one
    // calls for changing the other, or a step in and a step out would no longer cancel.
    QObject::connect(zoomOut, &QPushButton::clicked, view, [view] { view->zoomBy(1 / 1.5); });
    QObject::connect(zoomIn, &QPushButton::clicked, view, [view] { view->zoomBy(1.5); });
    // Ctrl++ needs Shift on most keyboards: Ctrl+= zooms in as well, as in
    // the usual viewers.
    auto* zoomInUnshifted = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), preview);
    // Goes through the button's click(), so both key combinations take the same path, and neither
    // acts while the button is disabled.
    QObject::connect(zoomInUnshifted, &QShortcut::activated, zoomIn, &QPushButton::click);
    QObject::connect(actual, &QPushButton::clicked, view, [view] { view->setZoom(1); });
    QObject::connect(fit, &QPushButton::clicked, view, [view] { view->setZoom(0); });
    // Escape and Ctrl+W close it, as any viewer window.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* close = new QShortcut(keys, preview);
        // Hiding keeps the window and its image view alive, so the pointers held in `w` and by the
        // controller stay valid and the same window can be shown again.
        QObject::connect(close, &QShortcut::activated, preview, &QWidget::hide);
    }
    w.previewWindow = preview;

    // --- the stop confirmation -------------------------------------------------------
    auto* confirm = new QDialog(window);
    confirm->setObjectName(QStringLiteral("abortRepairWindow"));
    confirm->setWindowTitle(QStringLiteral("Stop Repair"));
    auto* confirmLayout = new QVBoxLayout(confirm);
    confirmLayout->setContentsMargins(24, 22, 24, 18);
    confirmLayout->setSpacing(14);
    auto* confirmRow = new QHBoxLayout;
    confirmRow->setSpacing(16);
    auto* confirmIcon = new QLabel;
    confirmIcon->setPixmap(imageNamed(QStringLiteral("info_64")));
    confirmIcon->setAlignment(Qt::AlignTop);
    confirmRow->addWidget(confirmIcon);
    auto* confirmTexts = new QVBoxLayout;
    confirmTexts->addWidget(label(QStringLiteral("Stop repairing this document?"), "dialogTitle"));
    QLabel* confirmText = label(QStringLiteral("The repair is paused. If you stop it, the files salvaged so far "
                                               "are discarded and you return to the start."),
                                "dialogText");
    confirmText->setWordWrap(true);
    // A word-wrapped label can be squeezed very narrow, which would make the dialog tall and thin;
    // the minimum keeps the lines readable.
    confirmText->setMinimumWidth(300);
    confirmTexts->addWidget(confirmText);
    confirmRow->addLayout(confirmTexts, 1);
    confirmLayout->addLayout(confirmRow);
    // The roles put the buttons in the platform's order.
    auto* confirmButtons = new QDialogButtonBox;
    w.abortCancelButton = button(QStringLiteral("Continue Repair"), false);
    w.abortOkButton = button(QStringLiteral("Stop"), true);
    // Nothing here ties the box's accepted or rejected signals to the dialog. The roles only
    // arrange the buttons, and a click acts through the clicked connections further down.
    confirmButtons->addButton(w.abortCancelButton, QDialogButtonBox::RejectRole);
    confirmButtons->addButton(w.abortOkButton, QDialogButtonBox::DestructiveRole);
    w.abortOkButton->setDefault(false);
    // Enter continues the repair, the answer that discards nothing. Stopping takes a deliberate
    // click, or moving the focus to that button first.
    w.abortCancelButton->setDefault(true);
    confirmLayout->addWidget(confirmButtons);
    w.abortRepairWindow = confirm;

    // --- references and actions --------------------------------------------------------
    c.tabView = tabs;
    c.filePathTextField = pathField;
    c.sourcePathTextField = source;
    c.notificationTextField = status;
    c.repairProgressBar = repairBar;
    c.tableView = table;
    c.saveDestinationPath = destination;
    c.savingNotificationLabel = saveStatus;
    c.saveProgressBar = saveBar;
    c.resultsMessageLabel = resultsMessage;
    // The same widget as c.tableView, so hiding this area hides the table itself.
    c.resultsTableArea = table;
    c.resultsActions = resultActions;
    c.resultsTitleLabel = resultsTitle;
    c.cancelSavingControl = w.cancelSavingButton;
    c.savedFolderArea = savedRow;
    c.savedFolderLabel = savedText;
    c.setWindow(window);
    c.setImageViewWindow(preview);
    c.setAbortRepairWindow(confirm);

    // Adapts a controller action that expects its sender to a clicked signal that carries none, by
    // passing the button itself. With `c` as the context object, Qt drops the connection when the
    // controller is destroyed.
    auto connect = [&c](QPushButton* b, void (TarvikRepairPSD_AppDelegate::*action)(QObject*)) {
        QObject::connect(b, &QPushButton::clicked, &c, [&c, b, action] { (c.*action)(b); });
    };
    connect(w.chooseFileButton, &TarvikRepairPSD_AppDelegate::selectCorruptFile);
    connect(w.repairButton, &TarvikRepairPSD_AppDelegate::repairFile);
    connect(w.stopButton, &TarvikRepairPSD_AppDelegate::abortRepair);
    connect(w.abortOkButton, &TarvikRepairPSD_AppDelegate::abortRepairOk);
    connect(w.abortCancelButton, &TarvikRepairPSD_AppDelegate::abortRepairCancel);
    connect(w.previewButton, &TarvikRepairPSD_AppDelegate::previewImage);
    // Connected directly because previewAnother takes a step, -1 or 1, instead of a sender.
    QObject::connect(w.previewPrevious, &QPushButton::clicked, &c, [&c] { c.previewAnother(-1); });
    QObject::connect(w.previewNext, &QPushButton::clicked, &c, [&c] { c.previewAnother(1); });
    connect(w.saveButton, &TarvikRepairPSD_AppDelegate::saveFile);
    connect(w.saveSelectedButton, &TarvikRepairPSD_AppDelegate::saveSelected);
    connect(w.openFolderButton, &TarvikRepairPSD_AppDelegate::openSavedFolder);
    // Preview wants one row, Save Selected at least one.
    auto selectionChanged = [table, preview = w.previewButton, selected = w.saveSelectedButton] {
        const int count = static_cast<int>(table->selectedRows().size());
        preview->setEnabled(count == 1);
        selected->setEnabled(count > 0);
    };
    // Tied to the selection model the table has now. Giving the table another model later would
    // create a new selection model, and this connection would not follow it.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table, selectionChanged);
    // A model reset clears the selection without sending selectionChanged, so this second
    // connection is needed; without it the buttons would stay enabled for rows that are no longer
    // selected.
    QObject::connect(table->model(), &QAbstractItemModel::modelReset, table, selectionChanged);
    connect(w.cancelSavingButton, &TarvikRepairPSD_AppDelegate::cancelSaving);
    connect(w.homeButton, &TarvikRepairPSD_AppDelegate::homeScreen);
    connect(w.helpButton, &TarvikRepairPSD_AppDelegate::help);
    connect(w.updateButton, &TarvikRepairPSD_AppDelegate::checkForUpdate);
    // Escape or the close box of the confirmation withdraws the stop request.
    QObject::connect(confirm, &QDialog::rejected, &c, [&c, confirm] { c.abortRepairCancel(confirm); });
    // Plain function objects have no context object, so unlike the signal connections they are not
    // dropped when `c` is destroyed. The controller must still exist when the window closes or a
    // file is dropped.
    window->shouldClose = [&c, window] { return c.windowShouldClose(window); };
    window->willClose = [&c] { c.windowWillClose(); };
    // Without this Qt sends the window no drag or drop events, and the fileDropped handler would
    // never be called.
    window->setAcceptDrops(true);
    window->fileDropped = [&c](const QString& path) { c.openDocument(path); };

    // --- the menu bar, with the desktop's usual shortcuts ----------------------------
    QMenu* fileMenu = window->menuBar()->addMenu(QStringLiteral("&File"));
    // There is no button behind this menu entry, so the sender is null, as for Save All below.
    // Both actions must therefore work without a sender.
    QAction* openAction = fileMenu->addAction(QStringLiteral("&Open…"), &c, [&c] { c.selectCorruptFile(nullptr); });
    openAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* saveAction = fileMenu->addAction(QStringLiteral("&Save All…"), &c, [&c] { c.saveFile(nullptr); });
    saveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    fileMenu->addSeparator();
    // Goes through close(), so quitting asks shouldClose just as the window's close box does.
    QAction* quitAction = fileMenu->addAction(QStringLiteral("&Quit"), window, [window] { window->close(); });
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* helpMenu = window->menuBar()->addMenu(QStringLiteral("&Help"));
    // Passes the header's help button as the sender, so the action sees the same argument from the
    // menu as from the button. The update entry does likewise.
    QAction* helpAction = helpMenu->addAction(QStringLiteral("Belvix PSD Repair &Help"), &c, [&c, b = w.helpButton] { c.help(b); });
    helpAction->setShortcut(QKeySequence(Qt::Key_F1));
    helpMenu->addAction(QStringLiteral("Check for &Updates"), &c,
                        [&c, b = w.updateButton] { c.checkForUpdate(b); });
    helpMenu->addSeparator();
    helpMenu->addAction(QStringLiteral("&About Belvix PSD Repair"), window, [window] {
        // The HTML tags make the message box show rich text. Both values go into a single arg()
        // call, which fills %1 and %2 in one pass, so a percent sign within the version text is
        // not taken for a marker.
        QMessageBox::about(window, QStringLiteral("About Belvix PSD Repair"),
                           QStringLiteral("<h3>Belvix PSD Repair %1</h3>"
                                          "<p>Salvages the thumbnail, the layers and the flattened image of damaged "
                                          "Photoshop documents. Your original document is only read, never changed.</p>"
                                          "<p>© 2026 Belvix. Proprietary software: use is granted by your licence "
                                          "from Belvix.</p><p>Built with Qt %2.</p>")
                               .arg(buildVersion(), QLatin1String(qVersion())));
    });
    // Opening and saving only where they make sense.
    auto enableActions = [&c, openAction, saveAction, tabs] {
        const QString shown = tabs->identifierOfSelectedItem();
        openAction->setEnabled(shown == screen::kHome);
        saveAction->setEnabled(shown == screen::kResults && c.tableView && c.tableView->numberOfRows() > 0);
    };
    // Connected before the home page is selected below, so that a signal from that selection
    // already reaches the two actions.
    QObject::connect(tabs, &TabView::selectedIdentifierChanged, saveAction, enableActions);

    // Names for assistive technology: the image buttons say what they do.
    w.homeButton->setAccessibleName(QStringLiteral("Home"));
    w.updateButton->setAccessibleName(QStringLiteral("Check for Updates"));
    w.helpButton->setAccessibleName(QStringLiteral("Help"));
    pathField->setAccessibleName(QStringLiteral("Damaged document"));
    table->setAccessibleName(QStringLiteral("Salvaged files"));
    repairBar->setAccessibleName(QStringLiteral("Repair progress"));
    saveBar->setAccessibleName(QStringLiteral("Saving progress"));
    // Setting the text again also sets the mnemonic: the letter after the ampersand works with
    // Alt, here Alt+C, then Alt+P and Alt+A below. New captions in this window need a letter not
    // already taken, such as R by Repair File or O by Open Folder.
    w.chooseFileButton->setText(QStringLiteral("&Choose File…"));
    w.previewButton->setText(QStringLiteral("&Preview"));
    w.saveButton->setText(QStringLiteral("Save &All…"));  // Alt+S is Save Selected's

    // Tab follows the reading order of each screen: the header's buttons,
    // then the page from top to bottom (hidden pages are skipped).
    auto chain = [](std::initializer_list<QWidget*> widgets) {
        QWidget* previous = nullptr;
        for (QWidget* widget : widgets) {
            if (previous) QWidget::setTabOrder(previous, widget);
            previous = widget;
        }
    };
    chain({w.homeButton, w.updateButton, w.helpButton, pathField, w.chooseFileButton, w.repairButton,
           w.openFolderButton, w.stopButton, table, w.previewButton, w.saveSelectedButton, w.saveButton,
           w.cancelSavingButton});
    // The window is not visible yet, so the focus is remembered and takes effect once the window
    // is shown and active.
    w.chooseFileButton->setFocus();  // the first step, where the window opens
    // The preview and the dialog are windows of their own and need separate chains, since tab
    // order cannot cross from one window to another.
    chain({w.previewPrevious, w.previewNext, zoomOut, zoomIn, actual, fit});
    chain({w.abortCancelButton, w.abortOkButton});

    tabs->selectTabViewItemWithIdentifier(screen::kHome);
    // These hooks run last, after pages, pointers and connections are in place, and the
    // controller's comes after the buttons'. Anything it may touch has to be set up above this
    // point.
    for (HoverButton* b : {w.helpButton, w.updateButton, w.homeButton}) b->awakeFromNib();
    c.awakeFromNib();
    return w;
}

}  // namespace belvix::app
