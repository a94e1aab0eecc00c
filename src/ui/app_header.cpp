#include "ui/app_header.h"

#include "ui/theme.h"
#include "ui/widgets.h"

#include <QPainter>

#include <QVBoxLayout>
#include <cmath>

namespace tn::ui {
namespace {

constexpr double kBarWidth = 3.5;
constexpr double kBarGap = 2.5;
constexpr int kGlyphHeight = 16;
const QString kBrandPrefix = QStringLiteral("Vask");

} // namespace

std::pair<QString, QString> BrandName::parts(const QString& name) {
    if (name.startsWith(kBrandPrefix))
        return {kBrandPrefix, name.mid(kBrandPrefix.size())};
    return {QString(), name};
}

QString BrandName::html(const QString& name) {
    auto [prefix, rest] = parts(name);
    QString out = QStringLiteral("<span style=\"white-space:pre\">");
    if (!prefix.isEmpty())
        out += QStringLiteral("<span style=\"color:%1\">%2</span>")
                   .arg(Theme::css(Theme::accent()), prefix.toHtmlEscaped());
    if (!rest.isEmpty())
        out += QStringLiteral("<span style=\"color:%1\">%2</span>")
                   .arg(Theme::css(Theme::text()), rest.toHtmlEscaped());
    return out + QStringLiteral("</span>");
}

BrandName::BrandName(const QString& name, double size, QFont::Weight weight, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setText(html(name));
    setFont(TextStyle::sized(font(), size, weight));
    setAccessibleName(name);
}

LevelGlyph::LevelGlyph(std::vector<double> lit, std::vector<double> dim, QWidget* parent)
    : QWidget(parent), lit_(std::move(lit)), dim_(std::move(dim)) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
}

LevelGlyph* LevelGlyph::header(QWidget* parent) {
    return new LevelGlyph({7, 10, 13, 16, 12, 9, 13, 7, 11, 15, 10},
                          {5, 4, 3, 4, 2.5, 3, 2, 2, 1.5, 1.5, 1.5}, parent);
}

QSize LevelGlyph::sizeHint() const {
    const size_t bars = lit_.size() + dim_.size();
    const double width = bars == 0 ? 0 : bars * kBarWidth + (bars - 1) * kBarGap;
    return {static_cast<int>(std::ceil(width)), kGlyphHeight};
}

void LevelGlyph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double bottom = height();
    double x = 0;
    auto bar = [&](double h, const QColor& color) {
        p.fillRect(QRectF(x, bottom - h, kBarWidth, h), color);
        x += kBarWidth + kBarGap;
    };
    for (double h : lit_)
        bar(h, Theme::accent());
    const QColor unlit = Theme::withOpacity(Theme::faint(), 0.45);
    for (double h : dim_)
        bar(h, unlit);
}

AppHeader::AppHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 6);
    column->setSpacing(6);

    column->addWidget(LevelGlyph::header(this), 0, Qt::AlignLeft);
    column->addSpacing(4);

    auto* kicker = new QLabel(QStringLiteral("KELDAVOR"), this);
    kicker->setFont(TextStyle::mono(10, QFont::Medium, 2.2));
    setTextColor(kicker, Theme::accent());
    column->addWidget(kicker, 0, Qt::AlignLeft);

    column->addWidget(new BrandName(title, 28, QFont::DemiBold, this), 0, Qt::AlignLeft);

    subtitle_ = new ElidedLabel(2, this);
    subtitle_->setFont(TextStyle::callout());
    subtitle_->setColor(Theme::text2());
    subtitle_->setText(subtitle);
    column->addWidget(subtitle_);
}

} // namespace tn::ui
