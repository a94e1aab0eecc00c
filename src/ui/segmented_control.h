#pragma once
// A segmented control: one segment per label, exactly one selected; click a segment or use the
// Left/Right (Home/End) keys while focused.
#include <QStringList>
#include <QWidget>

#include <functional>

namespace tn::ui {

class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(QStringList labels, QWidget* parent = nullptr);

    // -1: no segment selected.
    void setSelected(int index);
    int selected() const { return selected_; }
    const QStringList& labels() const { return labels_; }
    // Called with the segment the user chose (not for setSelected).
    std::function<void(int)> onSelect;
    // The rectangle of one segment.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);

    QStringList labels_;
    int selected_ = -1;
};

} // namespace tn::ui
