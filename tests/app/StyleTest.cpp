// The style sheet against the desktop's palette and font: drawn for a light
// desktop and a 10 pt font, turned to the desktop's colours under a dark one
// and to the desktop's font size, at start and when the desktop switches
// while the window is open.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QTableView>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include "app/ApplicationMain.h"
#include "app/StyleSheet.h"
#include "TestMain.h"
#include "TestSupport.h"

using namespace belvix::app;
using namespace belvix::app::test;

namespace {

// WCAG's contrast ratio of two colours (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette darkPalette() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return dark;
}

QString styleAsDrawn() {
    QFile raw(QStringLiteral(":/style.qss"));
    return raw.open(QIODevice::ReadOnly) ? QString::fromUtf8(raw.readAll()) : QString();
}

// The menu bar and the window's texts against what lies under them; empty
// when every one is readable, else the first that is not.
QString unreadableText(QWidget* window) {
    // The menu bar keeps the desktop's background: its text must follow too.
    QWidget* menus = window->findChild<QMenuBar*>();
    if (!menus) return QStringLiteral("no menu bar");
    menus->ensurePolished();
    if (contrast(menus->palette().color(QPalette::WindowText), menus->palette().color(QPalette::Window)) < 4.5)
        return QStringLiteral("menu bar: %1").arg(menus->palette().color(QPalette::WindowText).name());
    struct Case {
        const char* label;
        double least;
    };
    for (const Case& row : {Case{"appTitle", 4.5}, Case{"pageTitle", 4.5}, Case{"pageSubtitle", 4.5},
                            Case{"stepText", 4.5}, Case{"fieldCaption", 3}, Case{"footerText", 3}}) {
        QLabel* label = window->findChild<QLabel*>(QLatin1String(row.label));
        if (!label) return QString::fromLatin1(row.label) + QStringLiteral(" missing");
        QWidget* ground = label->parentWidget();
        while (ground->parentWidget() && !ground->testAttribute(Qt::WA_StyledBackground))
            ground = ground->parentWidget();
        const QColor fore = label->palette().color(QPalette::WindowText);
        const QColor back = ground->palette().color(QPalette::Window);
        if (contrast(fore, back) < row.least)
            return QStringLiteral("%1: %2 on %3").arg(row.label, fore.name(), back.name());
    }
    return {};
}

// The window's texts against their sizes as drawn for a 10 pt font, scaled
// to `font` (in its unit) and in its family; empty when every one matches,
// else the first that does not.
QString misfittingText(QWidget* window, const QFont& font) {
    const bool inPoints = font.pointSizeF() > 0;
    const double scale = (inPoints ? font.pointSizeF() : font.pixelSize()) / 10.0;
    struct Case {
        const char* name;
        double drawn;  // points at a 10 pt font
    };
    for (const Case& row : {Case{"appTitle", 14}, Case{"pageTitle", 17}, Case{"pageSubtitle", 10},
                            Case{"filePathTextField", 10}, Case{"stepText", 9}, Case{"footerText", 8}}) {
        QWidget* text = window->findChild<QWidget*>(QLatin1String(row.name));
        if (!text) return QString::fromLatin1(row.name) + QStringLiteral(" missing");
        const QFont shown = text->font();
        const double size = inPoints ? shown.pointSizeF() : shown.pixelSize();
        const double expected = inPoints ? row.drawn * scale : std::round(row.drawn * scale);
        if (std::abs(size - expected) > 0.051 || QFontInfo(shown).family() != QFontInfo(font).family())
            return QStringLiteral("%1: %2 %3, not %4 %5")
                .arg(row.name, QFontInfo(shown).family())
                .arg(size)
                .arg(QFontInfo(font).family())
                .arg(expected);
    }
    // Boxes around text grow with it rather than cut it off.
    QWidget* header = window->findChild<QWidget*>(QStringLiteral("headerBar"));
    auto* title = window->findChild<QLabel*>(QStringLiteral("appTitle"));
    auto* subtitle = window->findChild<QLabel*>(QStringLiteral("appSubtitle"));
    if (header->height() < title->sizeHint().height() + subtitle->sizeHint().height())
        return QStringLiteral("header of %1 pixels").arg(header->height());
    auto* table = window->findChild<QTableView*>(QStringLiteral("tableView"));
    const double points = inPoints ? font.pointSizeF() : QFontInfo(font).pointSizeF();
    if (std::abs(table->columnWidth(4) - 100 * std::max(1.0, points / 10)) > 0.5)
        return QStringLiteral("size column of %1 pixels").arg(table->columnWidth(4));
    auto* chip = window->findChild<QLabel*>(QStringLiteral("stepNumber"));
    if (chip->height() < chip->fontMetrics().height() + 4 || chip->width() != chip->height())
        return QStringLiteral("step chip of %1 x %2 pixels").arg(chip->width()).arg(chip->height());
    return {};
}

QFont fontOf(const char* family, double points, int pixels = 0) {
    QFont font{QLatin1String(family)};
    if (pixels > 0)
        font.setPixelSize(pixels);
    else
        font.setPointSizeF(points);
    return font;
}

}  // namespace

class StyleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        useTestDataFolder();
        loadApplicationResources();
        QApplication::setFont(fontOf("DejaVu Sans", 10));  // the size the sheet is drawn for
    }
    void cleanup() {
        QApplication::setFont(fontOf("DejaVu Sans", 10));
        QApplication::setPalette(QPalette());
        qApp->setStyleSheet(QString());
        removeTestDataFolder();
    }

    void aDarkDesktopPaletteKeepsTheTextReadable() {
        QCOMPARE(applicationStyleSheet(), styleAsDrawn());  // a light desktop: as drawn
        QApplication::setPalette(darkPalette());
        const QString sheet = applicationStyleSheet();
        QVERIFY(sheet.contains(QStringLiteral("#2563eb")));  // the accent stays
        qApp->setStyleSheet(sheet);
        AppUnderTest app;
        QVERIFY(QTest::qWaitForWindowExposed(app.layout.window.get()));
        const QString fault = unreadableText(app.layout.window.get());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    void aSwitchOfTheDesktopWhileRunningIsFollowed() {
        // Started on a light desktop; the desktop then goes dark, and light
        // again, while the window is open.
        const QPalette light = QApplication::palette();
        followDesktopPaletteAndFont();
        QCOMPARE(qApp->styleSheet(), styleAsDrawn());
        AppUnderTest app;
        QVERIFY(QTest::qWaitForWindowExposed(app.layout.window.get()));
        QLabel* title = app.layout.window->findChild<QLabel*>(QStringLiteral("pageTitle"));
        QVERIFY(title);
        const QColor lightTitle = title->palette().color(QPalette::WindowText);

        QApplication::setPalette(darkPalette());
        QTRY_COMPARE(qApp->styleSheet(), applicationStyleSheet());
        QVERIFY(qApp->styleSheet() != styleAsDrawn());
        const QString fault = unreadableText(app.layout.window.get());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        QApplication::setPalette(light);
        QTRY_COMPARE(qApp->styleSheet(), styleAsDrawn());
        QCOMPARE(title->palette().color(QPalette::WindowText), lightTitle);
    }

    void theSizesFollowTheApplicationFont_data() {
        QTest::addColumn<QFont>("font");
        QTest::newRow("as drawn") << fontOf("DejaVu Sans", 10);
        QTest::newRow("larger, another family") << fontOf("DejaVu Serif", 20);
        QTest::newRow("smaller") << fontOf("DejaVu Sans", 8);
        QTest::newRow("in pixels") << fontOf("DejaVu Sans", 0, 20);
    }
    void theSizesFollowTheApplicationFont() {
        QFETCH(QFont, font);
        QApplication::setFont(font);
        applyApplicationLook();
        QCOMPARE(QApplication::font(), font);  // the desktop's font is kept, not replaced
        if (font.pointSizeF() == 10) QCOMPARE(qApp->styleSheet(), styleAsDrawn());
        AppUnderTest app;
        QVERIFY(QTest::qWaitForWindowExposed(app.layout.window.get()));
        const QString fault = misfittingText(app.layout.window.get(), font);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    // A button that does nothing now looks it, whatever its kind, under a
    // light and a dark desktop.
    void disabledButtonsLookDisabled() {
        for (const bool dark : {false, true}) {
            QApplication::setPalette(dark ? darkPalette() : QPalette());
            qApp->setStyleSheet(applicationStyleSheet());
            for (const char* name : {"primaryButton", "secondaryButton", "repairButton"}) {
                QPushButton button(QStringLiteral("Save Selected…"));
                button.setObjectName(QLatin1String(name));
                button.resize(160, 34);
                const QImage enabled = button.grab().toImage();
                button.setEnabled(false);
                QVERIFY2(button.grab().toImage() != enabled, name);
            }
        }
    }

    void aFontChangeWhileRunningIsFollowed() {
        followDesktopPaletteAndFont();
        AppUnderTest app;
        QVERIFY(QTest::qWaitForWindowExposed(app.layout.window.get()));
        QLabel* title = app.layout.window->findChild<QLabel*>(QStringLiteral("pageTitle"));
        QCOMPARE(title->font().pointSizeF(), 17.0);

        const QFont larger = fontOf("DejaVu Serif", 15);
        QApplication::setFont(larger);
        QTRY_COMPARE(title->font().pointSizeF(), 25.5);
        const QString fault = misfittingText(app.layout.window.get(), larger);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        QApplication::setFont(fontOf("DejaVu Sans", 10));
        QTRY_COMPARE(qApp->styleSheet(), styleAsDrawn());
        QCOMPARE(title->font().pointSizeF(), 17.0);
    }
};

BELVIX_QTEST_MAIN(StyleTest)
#include "StyleTest.moc"
