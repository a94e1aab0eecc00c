#pragma once
// The named symbols the interface uses ("play.fill", "arrow.clockwise", …), drawn with QPainter
// so they look the same on every desktop, whatever icon theme is installed.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace tn::ui {

// Known names: play.fill, stop.fill, music.note, arrow.clockwise, xmark,
// checkmark.circle.fill, exclamationmark.triangle.fill, slider.horizontal.3, questionmark.
// An unknown name draws nothing.
void drawSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& color,
                double weight = 1.0);

// The symbol in a square of `size` points (drawn at twice the resolution for sharp edges).
QPixmap symbolPixmap(const QString& name, const QColor& color, int size, double weight = 1.0);
// The same as an icon with a dimmed variant for disabled buttons.
QIcon symbolIcon(const QString& name, const QColor& color, int size, double weight = 1.0);

// The application icon (the amber bar glyph on a dark rounded square).
QIcon applicationIcon();

} // namespace tn::ui
