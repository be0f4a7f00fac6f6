// The style sheet against the desktop's palette: drawn for a light desktop,
// turned to the desktop's colours under a dark one, at start and when the
// desktop switches while the window is open.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPalette>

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

}  // namespace

class StyleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        useTestDataFolder();
        loadApplicationResources();
    }
    void cleanup() {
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
        followApplicationPalette();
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
};

BELVIX_QTEST_MAIN(StyleTest)
#include "StyleTest.moc"
