#include "ui/segmented_control.h"

#include "ui/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tn::ui {
namespace {

// Tells a screen reader the chosen segment as the control's value.
class SegmentedAccessible final : public QAccessibleWidget {
public:
    explicit SegmentedAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTabList) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            auto* control = static_cast<SegmentedControl*>(widget());
            const int i = control->selected();
            return i >= 0 && i < control->labels().size() ? control->labels().at(i) : QString();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* segmentedFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("tn::ui::SegmentedControl") && object && object->isWidgetType())
        return new SegmentedAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

SegmentedControl::SegmentedControl(QStringList labels, QWidget* parent)
    : QWidget(parent), labels_(std::move(labels)) {
    setObjectName(QStringLiteral("segmentedControl"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(TextStyle::caption());
    static const bool registered = [] {
        QAccessible::installFactory(segmentedFactory);
        return true;
    }();
    (void)registered;
}

void SegmentedControl::setSelected(int index) {
    if (index < -1 || index >= labels_.size())
        index = -1;
    if (index == selected_)
        return;
    selected_ = index;
    update();
    QAccessibleValueChangeEvent event(this, labels_.value(index));
    QAccessible::updateAccessibility(&event);
}

QRect SegmentedControl::segmentRect(int index) const {
    const int n = static_cast<int>(labels_.size());
    if (n == 0)
        return {};
    const int left = index * width() / n;
    const int right = (index + 1) * width() / n;
    return {left, 0, right - left, height()};
}

QSize SegmentedControl::sizeHint() const {
    const QFontMetrics m(font());
    int widest = 0;
    for (const QString& label : labels_)
        widest = std::max(widest, m.horizontalAdvance(label));
    return {static_cast<int>(labels_.size()) * (widest + 16), 22};
}

void SegmentedControl::choose(int index) {
    if (index < 0 || index >= labels_.size() || index == selected_)
        return;
    setSelected(index);
    if (onSelect)
        onSelect(index);
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    for (int i = 0; i < labels_.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint()))
            choose(i);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
    const int last = static_cast<int>(labels_.size()) - 1;
    switch (event->key()) {
    case Qt::Key_Left:
        choose(selected_ < 0 ? 0 : std::max(0, selected_ - 1));
        return;
    case Qt::Key_Right:
        choose(selected_ < 0 ? 0 : std::min(last, selected_ + 1));
        return;
    case Qt::Key_Home:
        choose(0);
        return;
    case Qt::Key_End:
        choose(last);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool enabled = isEnabled();
    p.setPen(QPen(hasFocus() ? Theme::accent() : Theme::line().lighter(130), 1));
    p.setBrush(QColor(35, 47, 61));
    p.drawRoundedRect(frame, 5, 5);

    p.setFont(font());
    for (int i = 0; i < labels_.size(); ++i) {
        const QRect r = segmentRect(i);
        if (i == selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(enabled ? Theme::accent() : Theme::withOpacity(Theme::accent(), 0.4));
            p.drawRoundedRect(QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
            p.setPen(Theme::onAccent());
        } else {
            if (i > 0 && i - 1 != selected_) {
                p.setPen(QPen(Theme::line().lighter(130), 1));
                p.drawLine(QPointF(r.left() + 0.5, r.top() + 5), QPointF(r.left() + 0.5, r.bottom() - 4));
            }
            p.setPen(enabled ? Theme::text() : Theme::withOpacity(Theme::faint(), 0.6));
        }
        p.drawText(r, Qt::AlignCenter, labels_.at(i));
    }
}

} // namespace tn::ui
