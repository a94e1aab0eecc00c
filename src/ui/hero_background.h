#pragma once
// The picture behind the top of the main window: a bg fill, the "hero" picture scaled to cover
// the frame (centred horizontally, 22 % of the surplus height cut above and 78 % below), and a
// gradient that fades it into bg towards the bottom. Takes no mouse input.
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace tn::ui {

// Where the picture of `image` size goes in a frame of `frame` size (relative to the frame's
// top-left corner). A zero width or height counts as 1.
QRectF heroImageRect(const QSizeF& frame, const QSizeF& image);

class HeroBackground : public QWidget {
public:
    // height: of the frame, in points; the width is the parent's.
    explicit HeroBackground(int height, QWidget* parent = nullptr);
    // Tests only: draw this picture instead of the resource (a null image: none).
    void setImageForTesting(const QImage& image);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const QImage* image_;
    QImage testImage_;
};

} // namespace tn::ui
