#include "ui/meter_views.h"

#include "ui/theme.h"
#include "ui/widgets.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tn::ui {

QColor levelColor(float level, bool clipping) {
    if (clipping)
        return Theme::red();
    return level > 0.85f ? Theme::orange() : Theme::green();
}

LevelBar::LevelBar(std::shared_ptr<MeterState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The state tells before it stores: what changed is read on a later turn of the loop.
    redraw_ = new RedrawScheduler(this, [this] { refresh(); });
    redraw_->watch(state_->objectWillChange);
    drawnColor_ = fillColor();
    backdrop_->underlay = [this](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double radius = height() / 2.0;
        p.setBrush(Theme::withOpacity(Theme::secondary(), 0.15));
        p.drawRoundedRect(QRectF(0, 0, width(), height()), radius, radius);
    };
}

namespace {
constexpr double kVisibleFillChange = 0.5; // pixels
}

void LevelBar::refresh() {
    if (fillColor() != drawnColor_) {
        update();
        return;
    }
    const double fill = fillWidth();
    if (std::fabs(fill - drawnFill_) < kVisibleFillChange)
        return;
    // Only the span between the drawn end of the fill and the new one changes, with the
    // capsule's rounded end and a pixel of antialiasing on either side of it. A fill narrower
    // than the bar's height changes its left end too, which this span then reaches.
    const double margin = height() / 2.0 + 1;
    const int left = std::max(0, static_cast<int>(std::floor(std::min(fill, drawnFill_) - 2 * margin)));
    const int right = std::min(width(), static_cast<int>(std::ceil(std::max(fill, drawnFill_) + margin)));
    update(QRect(left, 0, right - left, height()));
}

double LevelBar::fillWidth() const {
    const float level = state_->level.get();
    if (!std::isfinite(level))
        return 0;
    return std::clamp(static_cast<double>(level), 0.0, 1.0) * width();
}

QColor LevelBar::fillColor() const {
    return levelColor(state_->level.get(), state_->clipping.get());
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter p;
    if (!backdrop_->begin(p))
        return;
    // The track is part of the backdrop.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double h = height();
    const double radius = h / 2;
    const double fill = fillWidth();
    drawnFill_ = fill;
    drawnColor_ = fillColor();
    if (fill <= 0)
        return;
    p.setBrush(fillColor());
    // A fill narrower than its height is still a capsule: its ends shrink with it.
    const double r = std::min(radius, fill / 2);
    p.drawRoundedRect(QRectF(0, 0, fill, h), r, r);
}

ActivityDot::ActivityDot(std::shared_ptr<MeterState> state, int size, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setFixedSize(size, size);
    drawnColor_ = color();
    redraw_ = new RedrawScheduler(this, [this] {
        if (color() != drawnColor_)
            update();
    });
    redraw_->watch(state_->objectWillChange);
}

QColor ActivityDot::color() const {
    return state_->midi.get() ? Theme::orange() : Theme::withOpacity(Theme::gray(), 0.3);
}

void ActivityDot::paintEvent(QPaintEvent*) {
    QPainter p;
    if (!backdrop_->begin(p))
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    drawnColor_ = color();
    p.setBrush(drawnColor_);
    p.drawEllipse(QRectF(rect()));
}

} // namespace tn::ui
