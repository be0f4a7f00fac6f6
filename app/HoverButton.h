// An image button that shows a second image while the pointer is over it.
// Its tag (set by the window layout) chooses the pair of images; a button
// with any other tag keeps the image the layout gave it.
#pragma once

#include <QPushButton>
#include <QString>

#include <functional>

namespace belvix::app {

class HoverButton : public QPushButton {
    Q_OBJECT
public:
    explicit HoverButton(QWidget* parent = nullptr);

    int tag() const;
    void setTag(int tag);

    // Sets the button's image from the application's images, by name.
    void setImageNamed(const QString& name);
    // Name of the image shown now (empty when none was set by name).
    QString imageName() const { return imageName_; }

    // Called by the layout once the button is in place.
    void awakeFromNib();
    void createTrackingArea();

    // The pair of images of a tag: {over, after}; empty for other tags.
    static QString hoverImageForTag(int tag);
    static QString normalImageForTag(int tag);

    void mouseEntered();
    void mouseExited();

    // Whether this application is the active one (hover images change only
    // then); replaceable so that tests can play another application being
    // in front. None restores the platform's answer.
    static void setApplicationActiveQuery(std::function<bool()> query);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool tracking_ = false;
    QString imageName_;
};

// The image resource of a name (":/images/<name>.png"); null when missing.
QPixmap imageNamed(const QString& name);

}  // namespace belvix::app
