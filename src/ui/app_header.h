#pragma once
// The branded header of the main window: the bar glyph, the kicker line, the brand name and the
// subtitle; and its parts BrandName and LevelGlyph, which the help window uses as well.
#include <QLabel>
#include <QString>
#include <QWidget>

#include <vector>

namespace tn::ui {

class ElidedLabel;

// The brand name: "Vask" in accent followed by the rest in text when the name begins with
// "Vask"; otherwise the whole name in text.
class BrandName : public QLabel {
public:
    BrandName(const QString& name, double size, QFont::Weight weight, QWidget* parent = nullptr);
    // The accent prefix and the rest ("" and the name when it does not begin with "Vask").
    static std::pair<QString, QString> parts(const QString& name);
    // The rich text drawn for `name`.
    static QString html(const QString& name);
};

// Bars on a common baseline, 3.5 points wide and 2.5 apart: `lit` in accent, then `dim` in faint
// at 45 %, in a frame 16 points high aligned to the bottom.
class LevelGlyph : public QWidget {
public:
    LevelGlyph(std::vector<double> lit, std::vector<double> dim, QWidget* parent = nullptr);
    // The glyph of the header (and the help window).
    static LevelGlyph* header(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<double> lit_;
    std::vector<double> dim_;
};

class AppHeader : public QWidget {
public:
    AppHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    ElidedLabel* subtitleLabel() const { return subtitle_; }

private:
    ElidedLabel* subtitle_;
};

} // namespace tn::ui
