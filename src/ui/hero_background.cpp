#include "ui/hero_background.h"

#include "ui/theme.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace tn::ui {

QRectF heroImageRect(const QSizeF& frame, const QSizeF& image) {
    const double w = std::max(image.width(), 1.0);
    const double h = std::max(image.height(), 1.0);
    const double scale = std::max(frame.width() / w, frame.height() / h);
    const double drawnW = w * scale;
    const double drawnH = h * scale;
    return {(frame.width() - drawnW) * 0.5, (frame.height() - drawnH) * 0.22, drawnW, drawnH};
}

HeroBackground::HeroBackground(int height, QWidget* parent) : QWidget(parent), image_(&Theme::heroImage()) {
    setFixedHeight(height);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void HeroBackground::setImageForTesting(const QImage& image) {
    testImage_ = image;
    image_ = &testImage_;
    update();
}

void HeroBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF frame(QPointF(0, 0), QSizeF(size()));
    p.fillRect(frame, Theme::bg());
    if (!image_->isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.save();
        p.setClipRect(frame);
        // The picture's own pixels are its points: the resource is drawn at its logical size.
        const QSizeF imageSize = QSizeF(image_->size()) / image_->devicePixelRatio();
        p.drawImage(heroImageRect(frame.size(), imageSize), *image_);
        p.restore();
    }
    QLinearGradient fade(frame.topLeft(), frame.bottomLeft());
    fade.setColorAt(0.0, Theme::withOpacity(Theme::bg(), 0.2));
    fade.setColorAt(0.45, Theme::withOpacity(Theme::bg(), 0.55));
    fade.setColorAt(0.78, Theme::withOpacity(Theme::bg(), 0.92));
    fade.setColorAt(1.0, Theme::bg());
    p.fillRect(frame, fade);
}

} // namespace tn::ui
