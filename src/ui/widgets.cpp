#include "ui/widgets.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QToolButton>

namespace tn::ui {

RedrawScheduler::RedrawScheduler(QObject* owner, std::function<void()> redraw)
    : QObject(owner), redraw_(std::move(redraw)) {}

void RedrawScheduler::watch(ChangeSignal& signal) {
    subscriptions_.push_back(signal.subscribe([this] { schedule(); }));
}

void RedrawScheduler::schedule() {
    if (pending_)
        return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this, [this] { flush(); }, Qt::QueuedConnection);
}

void RedrawScheduler::flush() {
    if (!pending_)
        return;
    pending_ = false;
    redraw_();
}

Dot::Dot(int diameter, QColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
}

void Dot::setColor(const QColor& color) {
    if (color == color_)
        return;
    color_ = color;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()));
}

ElidedLabel::ElidedLabel(int maxLines, QWidget* parent)
    : QWidget(parent), maxLines_(std::max(1, maxLines)), color_(Theme::text()) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

QStringList ElidedLabel::lines(int width) const {
    QStringList out;
    if (text_.isEmpty() || width <= 0)
        return out;
    const QFontMetrics metrics(font());
    // Line breaks in the text are kept as spaces: the label is a wrapped paragraph.
    QString paragraph = text_;
    paragraph.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(paragraph, font());
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (out.size() == maxLines_ - 1) {
            const QString rest = paragraph.mid(line.textStart());
            out << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << paragraph.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

int ElidedLabel::heightForWidth(int width) const {
    const auto count = lines(width).size();
    if (count == 0)
        return 0;
    const QFontMetrics metrics(font());
    return static_cast<int>(count) * metrics.lineSpacing();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int natural = metrics.horizontalAdvance(text_);
    const int width = std::min(natural, 400);
    return {width, heightForWidth(std::max(width, 1))};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, text_.isEmpty() ? 0 : QFontMetrics(font()).lineSpacing()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(isEnabled() ? color_ : Theme::withOpacity(color_, 0.45));
    const QFontMetrics metrics(font());
    int y = metrics.ascent();
    for (const QString& line : lines(width())) {
        p.drawText(0, y, line);
        y += metrics.lineSpacing();
    }
}

void ElidedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void setHiddenTitle(QWidget* control, const QString& title) {
    control->setAccessibleName(title);
    auto* label = new QLabel(title, control->parentWidget());
    label->setObjectName(QStringLiteral("hiddenTitle"));
    label->setBuddy(control);
    label->hide();
}

QToolButton* makeIconButton(const QString& symbol, const QString& tooltip, QWidget* parent, int iconSize) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbolIcon(symbol, Theme::text2(), iconSize));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

bool activateFocusedControl(QWidget* root, int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !root->isAncestorOf(focus) || !focus->isEnabled())
        return false;
    if (auto* button = qobject_cast<QAbstractButton*>(focus)) {
        button->click();
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(focus)) {
        combo->showPopup();
        return true;
    }
    return false;
}

} // namespace tn::ui
