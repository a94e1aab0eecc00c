#pragma once
// The themed group box: a semibold title in text2 over the content, 12 points of padding, the
// surface fill at 90 % and a 1-point border in `line`, everything inside a rounded rectangle of
// radius 8.
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace tn::ui {

class ThemedGroupBox : public QWidget {
public:
    explicit ThemedGroupBox(const QString& title, QWidget* parent = nullptr);

    // Where the box's content goes (added below the title).
    QVBoxLayout* contentLayout() const { return content_; }
    QLabel* titleLabel() const { return title_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* title_;
    QVBoxLayout* content_;
};

} // namespace tn::ui
