#include "app/StyleSheet.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QMetaObject>
#include <QPalette>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace belvix::app {

namespace {

// `from` moved `amount` (0..1) of the way towards `to`.
QColor mixed(const QColor& from, const QColor& to, double amount) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

// The style sheet is drawn for a light desktop. Under a dark one its text and
// background colours are taken from the desktop's palette instead, so that
// the text stays readable; the accent blue, the step chips and the images
// are the application's own and stay.
QString followingDarkPalette(QString sheet, const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::WindowText);
    const QColor secondary = mixed(window, text, 0.75);
    const QColor faint = mixed(window, text, 0.6);
    const QColor disabled = mixed(window, text, 0.45);
    const QColor border = mixed(window, text, 0.25);
    struct Swap {
        const char* pattern;  // a regular expression
        QColor colour;
    };
    // Each pattern's first group is kept, the colour after it replaced.
    const Swap swaps[] = {
        {"(background: )#f4f6f9", window},
        {"(background: )#(?:ffffff|f9fafb)", base},
        {"(alternate-background-color: )#f8fafc", palette.color(QPalette::AlternateBase)},
        {"(background: )#f1f4f8", base.lighter(115)},
        {"(background: )#(?:e5e9ef|e5e9f0)", base.lighter(135)},
        {"((?<![-\\w])color: )#(?:1f2937|111827|374151)", text},  // not selection-color
        {"((?<![-\\w])color: )#(?:4b5563|6b7280)", secondary},
        {"()#8a94a3", faint},
        {"()#9ca3af", disabled},
        {"()#(?:e2e6ec|d5dae2|cfd5de|b8c0cc)", border},
    };
    for (const Swap& swap : swaps)
        sheet.replace(QRegularExpression(QLatin1String(swap.pattern)), QStringLiteral("\\1") + swap.colour.name());
    return sheet;
}

// The style sheet's font sizes are drawn for a 10 pt desktop font. Each is
// taken as a share of that and turned into the same share of `font`'s size,
// so that titles, body and captions keep their proportions at any desktop
// font size; the family is never set and stays the desktop's.
QString followingFontSize(const QString& sheet, const QFont& font) {
    constexpr double kDrawnForPoints = 10;
    const bool inPoints = font.pointSizeF() > 0;  // else the desktop gives its size in pixels
    const double base = inPoints ? font.pointSizeF() : font.pixelSize();
    if (base <= 0 || (inPoints && base == kDrawnForPoints)) return sheet;
    static const QRegularExpression size(QStringLiteral("(font-size: )(\\d+(?:\\.\\d+)?)pt"));
    QString scaled;
    qsizetype from = 0;
    for (QRegularExpressionMatch match : size.globalMatch(sheet)) {
        const double share = match.captured(2).toDouble() / kDrawnForPoints;
        scaled += QStringView(sheet).mid(from, match.capturedStart() - from);
        scaled += match.captured(1);
        // Pixel sizes are whole pixels; points keep a tenth.
        scaled += inPoints ? QString::number(std::round(share * base * 10) / 10) + QStringLiteral("pt")
                           : QString::number(std::max(1L, std::lround(share * base))) + QStringLiteral("px");
        from = match.capturedEnd();
    }
    scaled += QStringView(sheet).mid(from);
    return scaled;
}

}  // namespace

QString applicationStyleSheet() {
    QFile file(QStringLiteral(":/style.qss"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString sheet = followingFontSize(QString::fromUtf8(file.readAll()), QApplication::font());
    const QPalette palette = QApplication::palette();
    const bool dark = palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
    return dark ? followingDarkPalette(sheet, palette) : sheet;
}

namespace {

// Watches the application for palette and font changes and applies the style
// sheet that goes with the new palette and font. The change is taken up once
// events have settled: applying a style sheet re-polishes every widget, which
// is better not done inside the change's own delivery.
class DesktopFollower : public QObject {
public:
    using QObject::QObject;

    void apply() {
        pending_ = false;
        const QString sheet = applicationStyleSheet();
        // The same sheet again would only re-polish every widget for nothing.
        if (qApp->styleSheet() != sheet) qApp->setStyleSheet(sheet);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool change =
            event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ApplicationFontChange;
        if (watched == qApp && change && !pending_) {
            pending_ = true;
            QMetaObject::invokeMethod(
                this, [this] { apply(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool pending_ = false;
};

}  // namespace

void followDesktopPaletteAndFont() {
    static DesktopFollower* follower = nullptr;  // lives as long as the application object
    if (!follower) {
        follower = new DesktopFollower(qApp);
        qApp->installEventFilter(follower);
        QObject::connect(follower, &QObject::destroyed, [] { follower = nullptr; });
    }
    follower->apply();
}

}  // namespace belvix::app
