#include "ui/icons.h"

#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tn::ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

QPen strokePen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// The area a round-capped stroke of `width` along `path` covers.
QPainterPath outline(const QPainterPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

} // namespace

void drawSymbol(QPainter& p, const QString& name, const QRectF& box, const QColor& color, double weight) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Every symbol is laid out on a 16 × 16 grid inside `box`.
    const double s = std::min(box.width(), box.height()) / 16.0;
    p.translate(box.center().x() - 8 * s, box.center().y() - 8 * s);
    p.scale(s, s);
    const double stroke = 1.6 * weight;

    if (name == QLatin1String("play.fill")) {
        QPainterPath path;
        path.moveTo(4.5, 2.5);
        path.lineTo(13.5, 8);
        path.lineTo(4.5, 13.5);
        path.closeSubpath();
        p.setPen(strokePen(color, 1.2));
        p.setBrush(color);
        p.drawPath(path);
    } else if (name == QLatin1String("stop.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(3, 3, 10, 10), 1.8, 1.8);
    } else if (name == QLatin1String("music.note")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(2.6, 10.2, 5.6, 4.2));
        p.drawRect(QRectF(6.7, 2.2, 1.5, 10.4));
        QPainterPath flag;
        flag.moveTo(8.2, 2.2);
        flag.cubicTo(9.5, 4.0, 13.5, 4.4, 12.6, 8.6);
        flag.cubicTo(12.4, 6.6, 10.4, 5.8, 8.2, 5.8);
        flag.closeSubpath();
        p.drawPath(flag);
    } else if (name == QLatin1String("arrow.clockwise")) {
        p.setPen(strokePen(color, stroke));
        p.setBrush(Qt::NoBrush);
        const QRectF circle(2.8, 2.8, 10.4, 10.4);
        // From the top, almost all the way round clockwise.
        p.drawArc(circle, 60 * 16, 300 * 16);
        const double a = 60 * kPi / 180;
        const QPointF tip(8 + 5.2 * std::cos(a), 8 - 5.2 * std::sin(a));
        QPainterPath head;
        head.moveTo(tip + QPointF(-3.4, -1.4));
        head.lineTo(tip + QPointF(0.5, 0.3));
        head.lineTo(tip + QPointF(-0.6, -3.9));
        p.setPen(strokePen(color, stroke));
        p.drawPath(head);
    } else if (name == QLatin1String("xmark")) {
        p.setPen(strokePen(color, 2.0 * weight));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(QRectF(1, 1, 14, 14));
        QPainterPath tick;
        tick.moveTo(4.6, 8.2);
        tick.lineTo(7.0, 10.6);
        tick.lineTo(11.4, 5.6);
        p.fillPath(disc.subtracted(outline(tick, 1.8)), color);
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath tri;
        tri.moveTo(8, 1.6);
        tri.lineTo(15, 14.2);
        tri.lineTo(1, 14.2);
        tri.closeSubpath();
        QPainterPath rounded = tri.united(outline(tri, 1.2));
        QPainterPath bar;
        bar.moveTo(8, 6);
        bar.lineTo(8, 9.6);
        QPainterPath mark = outline(bar, 1.7);
        mark.addEllipse(QPointF(8, 12), 0.95, 0.95);
        p.fillPath(rounded.subtracted(mark), color);
    } else if (name == QLatin1String("slider.horizontal.3")) {
        p.setPen(strokePen(color, 1.3 * weight));
        const double rows[3] = {3.5, 8, 12.5};
        const double knobs[3] = {10.5, 5, 9};
        for (int i = 0; i < 3; ++i) {
            p.drawLine(QPointF(1.5, rows[i]), QPointF(14.5, rows[i]));
            p.setBrush(color);
            p.drawEllipse(QPointF(knobs[i], rows[i]), 1.6, 1.6);
        }
    } else if (name == QLatin1String("questionmark")) {
        p.setPen(strokePen(color, 1.9 * weight));
        p.setBrush(Qt::NoBrush);
        QPainterPath hook;
        hook.moveTo(4.9, 5.4);
        hook.cubicTo(4.9, 2.0, 11.1, 2.0, 11.1, 5.4);
        hook.cubicTo(11.1, 7.6, 8, 7.8, 8, 10.2);
        p.drawPath(hook);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(8, 13.4), 1.15, 1.15);
    }
    p.restore();
}

QPixmap symbolPixmap(const QString& name, const QColor& color, int size, double weight) {
    const double ratio = 2.0;
    QPixmap pixmap(qRound(size * ratio), qRound(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawSymbol(painter, name, QRectF(0, 0, size, size), color, weight);
    return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& color, int size, double weight) {
    QIcon icon;
    icon.addPixmap(symbolPixmap(name, color, size, weight), QIcon::Normal);
    icon.addPixmap(symbolPixmap(name, Theme::withOpacity(color, 0.4), size, weight), QIcon::Disabled);
    return icon;
}

QIcon applicationIcon() {
    installTheme(); // registers the resources
    static const QIcon icon(QStringLiteral(":/tembra-nimo/tembra-nimo.png"));
    return icon;
}

} // namespace tn::ui
