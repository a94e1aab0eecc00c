#pragma once
// Views that follow one MeterState at meter rate (up to 15 changes a second) and redraw only
// themselves (opaque, over a picture of their backdrop), and only when what they draw changed:
// the level bar under the gain slider (its fill by half a pixel or more, then only the span the
// fill's end moved over, or its colour) and the MIDI activity dot (its colour). A change of the
// other fields of the same state repaints nothing.
#include "host/slot.h"
#include "ui/widgets.h"

#include <QColor>
#include <QWidget>

#include <memory>

namespace tn::ui {

// Fill colour of the level bar: red while clipping, orange above 0.85, green up to 0.85.
QColor levelColor(float level, bool clipping);

// A capsule track (secondary colour at 15 %) with a capsule fill of level × width from the left.
class LevelBar : public QWidget {
public:
    explicit LevelBar(std::shared_ptr<MeterState> state, QWidget* parent = nullptr);
    // Width of the fill at the current width (0 when nothing visible is drawn).
    double fillWidth() const;
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    std::shared_ptr<MeterState> state_;
    RedrawScheduler* redraw_;
    Backdrop* backdrop_ = new Backdrop(this);
    double drawnFill_ = 0;
    QColor drawnColor_;
};

// A filled circle of `size`: orange while `midi`, otherwise gray at 30 %.
class ActivityDot : public QWidget {
public:
    ActivityDot(std::shared_ptr<MeterState> state, int size, QWidget* parent = nullptr);
    QColor color() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<MeterState> state_;
    RedrawScheduler* redraw_;
    Backdrop* backdrop_ = new Backdrop(this);
    QColor drawnColor_;
};

} // namespace tn::ui
