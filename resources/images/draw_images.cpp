// Draws the application's images (at twice their display size) into the
// folder given as the first argument. Built and run by hand when the images
// change:  see resources/images/README.md.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cmath>

namespace {

const QColor kAccent(0x25, 0x63, 0xeb);
const QColor kAccentDark(0x1d, 0x4e, 0xd8);
const QColor kIdleBack(0xee, 0xf2, 0xf7);
const QColor kIdleGlyph(0x4b, 0x55, 0x63);

QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds arbitrary pixels, so this fill is what leaves everything outside the
    // drawn shapes transparent.
    image.fill(Qt::transparent);
    return image;
}

void save(const QImage& image, const QString& folder, const char* name) {
    image.save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// The three toolbar glyphs, drawn in an 80 x 80 square.
void drawHelp(QPainter& p, const QColor& glyph) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(44);
    p.setFont(font);
    p.setPen(glyph);
    // The text is centred in a square moved down by one pixel, so the question mark sits one pixel
    // below the true centre.
    p.drawText(QRectF(0, 0, 80, 80).translated(0, 1), Qt::AlignCenter, QStringLiteral("?"));
}

void drawUpdate(QPainter& p, const QColor& glyph) {
    QPen pen(glyph, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF ring(22, 22, 36, 36);
    // Angles count in sixteenths of a degree, counter-clockwise from three o'clock: the arc starts
    // at 60 degrees, runs 280 and ends at 340, which leaves a gap of 80 degrees on the right.
    p.drawArc(ring, 60 * 16, 280 * 16);
    // Arrow head at the start of the arc (angle 60 degrees), pointing along it.
    const double a = 60 * M_PI / 180.0;
    // The ring has its centre at (40, 40) and a radius of 18. The y term is subtracted because y
    // grows downwards: the point is about (49, 24.4).
    const QPointF tip(40 + 18 * std::cos(a), 40 - 18 * std::sin(a));
    QPainterPath head;
    head.moveTo(tip + QPointF(-1, -10));
    head.lineTo(tip + QPointF(10, 1));
    head.lineTo(tip + QPointF(-3, 7));
    head.closeSubpath();
    // A thinner pen outlines the filled head; the 6 pixel pen of the ring would swell so small a
    // triangle.
    p.setPen(QPen(glyph, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(glyph);
    p.drawPath(head);
}

void drawHome(QPainter& p, const QColor& glyph) {
    QPen pen(glyph, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath roof;
    roof.moveTo(20, 40);
    roof.lineTo(40, 21);
    roof.lineTo(60, 40);
    p.drawPath(roof);
    QPainterPath body;
    // The walls start at y 36, inside the roof's thick stroke (whose centre is at about 34 there),
    // so no gap shows between the two paths.
    body.moveTo(26, 36);
    body.lineTo(26, 58);
    body.lineTo(54, 58);
    body.lineTo(54, 36);
    p.drawPath(body);
    p.setPen(Qt::NoPen);
    p.setBrush(glyph);
    p.drawRoundedRect(QRectF(35, 44, 10, 14), 2, 2);
}

QImage toolbarButton(void (*glyph)(QPainter&, const QColor&), bool hover) {
    QImage image = canvas(80, 80);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hover ? kAccent : kIdleBack);
    p.drawEllipse(QRectF(2, 2, 76, 76));
    // The glyph goes on after the disc and sets its own pen and brush. Both states share one
    // geometry, so swapping the images moves nothing.
    glyph(p, hover ? Qt::white : kIdleGlyph);
    return image;
}

void drawWrench(QPainter& p, const QPointF& centre, double size, const QColor& colour) {
    // A wrench at 45 degrees: round head with an open jaw, and a handle.
    p.save();
    p.translate(centre);
    p.rotate(-45);
    // The shape is laid out in units of a fortieth of the size: at 96 the scale is 2.4 and the
    // head's radius of 10 becomes 24 pixels.
    p.scale(size / 40.0, size / 40.0);
    QPainterPath wrench;
    wrench.addEllipse(QPointF(0, -12), 10, 10);
    wrench.addRoundedRect(QRectF(-4.5, -6, 9, 26), 4.5, 4.5);
    // With the default odd-even rule the overlap of head and handle would be a hole. Winding fill
    // keeps it solid, and simplified() then merges both into one outline before the jaw is cut.
    wrench.setFillRule(Qt::WindingFill);
    QPainterPath jaw;
    // The head reaches from y -22 to -2 and this box ends at -14, so the notch is 8 units deep.
    jaw.addRect(QRectF(-4, -26, 8, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(wrench.simplified().subtracted(jaw));
    p.restore();
}

QImage infoImage() {
    QImage image = canvas(128, 128);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 8, 0, 120);
    fill.setColorAt(0, QColor(0x3b, 0x7b, 0xf6));
    fill.setColorAt(1, kAccentDark);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(8, 8, 112, 112));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(64, 38), 8.5, 8.5);
    p.drawRoundedRect(QRectF(56, 54, 16, 44), 7, 7);
    return image;
}

QImage appIcon() {
    const int s = 512;
    QImage image = canvas(s, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient back(0, 0, s, s);
    back.setColorAt(0, QColor(0x3b, 0x82, 0xf6));
    back.setColorAt(1, QColor(0x1e, 0x40, 0xaf));
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(QRectF(16, 16, s - 32, s - 32), 112, 112);
    // A sheet of paper with a folded corner.
    QPainterPath sheet;
    sheet.moveTo(150, 96);
    sheet.lineTo(308, 96);
    sheet.lineTo(372, 160);
    sheet.lineTo(372, 408);
    sheet.quadTo(372, 420, 360, 420);
    sheet.lineTo(162, 420);
    sheet.quadTo(150, 420, 150, 408);
    sheet.closeSubpath();
    // The shadow is painted before the sheet, 10 pixels lower, so only its lower rim stays
    // visible.
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawPath(sheet.translated(0, 10));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(308, 96);
    fold.lineTo(308, 148);
    fold.quadTo(308, 160, 320, 160);
    fold.lineTo(372, 160);
    fold.closeSubpath();
    p.setBrush(QColor(0xc7, 0xd7, 0xfb));
    p.drawPath(fold);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(74);
    p.setFont(font);
    // Text is drawn with the pen, which is still off from the shapes above; it is switched off
    // again afterwards so that the bars get no outline.
    p.setPen(kAccentDark);
    p.drawText(QRectF(150, 190, 222, 100), Qt::AlignCenter, QStringLiteral("PSD"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xdb, 0xe6, 0xfe));
    p.drawRoundedRect(QRectF(186, 300, 150, 14), 7, 7);
    p.drawRoundedRect(QRectF(186, 330, 110, 14), 7, 7);
    // The repair badge: a green disc with a wrench.
    p.setBrush(QColor(0, 0, 0, 45));
    p.drawEllipse(QPointF(372, 380), 84, 84);
    p.setBrush(QColor(0x10, 0xb9, 0x81));
    p.drawEllipse(QPointF(372, 372), 80, 80);
    // The pen is centred on the disc's edge, so the white ring covers radii 75 to 85 and parts the
    // badge from the sheet.
    p.setPen(QPen(Qt::white, 10));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(372, 372), 80, 80);
    drawWrench(p, QPointF(372, 376), 96, Qt::white);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Fonts and text drawing need a QGuiApplication, so it is made before the first image.
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    save(appIcon(), folder, "app_icon");
    save(infoImage(), folder, "info_64");
    // The names ending in -1 hold the idle look, those ending in -2 the look under the pointer.
    save(toolbarButton(drawHelp, false), folder, "help-1");
    save(toolbarButton(drawHelp, true), folder, "help-2");
    save(toolbarButton(drawUpdate, false), folder, "update-1");
    save(toolbarButton(drawUpdate, true), folder, "update-2");
    save(toolbarButton(drawHome, false), folder, "home-1");
    save(toolbarButton(drawHome, true), folder, "home-2");
    return 0;
}
