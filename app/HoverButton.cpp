#include "app/HoverButton.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include "app/Widgets.h"

namespace belvix::app {

QPixmap imageNamed(const QString& name) {
    QPixmap pixmap(QStringLiteral(":/images/%1.png").arg(name));
    if (!pixmap.isNull()) pixmap.setDevicePixelRatio(2.0);  // images are drawn at twice their size
    return pixmap;
}

namespace {

std::function<bool()>& activeQuery() {
    static std::function<bool()> query;
    return query;
}

bool applicationIsActive() {
    if (activeQuery()) return activeQuery()();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace

void HoverButton::setApplicationActiveQuery(std::function<bool()> query) { activeQuery() = std::move(query); }

HoverButton::HoverButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

int HoverButton::tag() const { return tagOf(this); }

void HoverButton::setTag(int tag) { app::setTag(this, tag); }

void HoverButton::setImageNamed(const QString& name) {
    const QPixmap pixmap = imageNamed(name);
    if (pixmap.isNull()) return;
    imageName_ = name;
    setIcon(QIcon(pixmap));
    setIconSize(pixmap.deviceIndependentSize().toSize());
}

void HoverButton::awakeFromNib() { createTrackingArea(); }

void HoverButton::createTrackingArea() {
    // Enter and leave events follow the visible rectangle of the widget; the
    // pointer counts as inside until told otherwise, so the first event may be
    // a leave. Only one such area is ever installed.
    setAttribute(Qt::WA_Hover, true);
    tracking_ = true;
}

QString HoverButton::hoverImageForTag(int tag) {
    switch (tag) {
    case 101: return QStringLiteral("help-2");
    case 102: return QStringLiteral("update-2");
    case 103: return QStringLiteral("home-2");
    default: return {};
    }
}

QString HoverButton::normalImageForTag(int tag) {
    switch (tag) {
    case 101: return QStringLiteral("help-1");
    case 102: return QStringLiteral("update-1");
    case 103: return QStringLiteral("home-1");
    default: return {};
    }
}

void HoverButton::mouseEntered() {
    const QString name = hoverImageForTag(tag());
    if (!name.isEmpty()) setImageNamed(name);
}

void HoverButton::mouseExited() {
    const QString name = normalImageForTag(tag());
    if (!name.isEmpty()) setImageNamed(name);
}

void HoverButton::enterEvent(QEnterEvent* event) {
    // Only while this application is the active one.
    if (tracking_ && applicationIsActive()) mouseEntered();
    QPushButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    if (tracking_ && applicationIsActive()) mouseExited();
    QPushButton::leaveEvent(event);
}

}  // namespace belvix::app
