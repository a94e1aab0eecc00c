#include "ui/themed_group_box.h"

#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tn::ui {

ThemedGroupBox::ThemedGroupBox(const QString& title, QWidget* parent) : QWidget(parent) {
    setAccessibleName(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(8);
    title_ = new QLabel(title, this);
    title_->setFont(
        TextStyle::sized(TextStyle::smallHeading(), TextStyle::smallHeading().pixelSize(), QFont::DemiBold));
    setTextColor(title_, Theme::text2());
    outer->addWidget(title_, 0, Qt::AlignLeft);
    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(content_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ThemedGroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 1-point border lies inside the box's edge: its centre line is half a point in.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(shape);
    p.fillPath(shape, Theme::withOpacity(Theme::surface(), 0.9));
    p.setPen(QPen(Theme::line(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, 7.5, 7.5);
}

} // namespace tn::ui
