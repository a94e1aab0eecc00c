// The theme: the palette, the hero picture's crop rule, the brand name, the group box and the
// window theming that ignores the desktop's own palette.
#include "ui/app_header.h"
#include "ui/hero_background.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "ui/themed_group_box.h"
#include "ui_fixture.h"

#include <QLabel>

namespace tn::uitest {
namespace {

using ui::Theme;

TEST(Theme, TheTenColours) {
    const std::pair<const QColor& (*)(), const char*> cases[] = {
        {&Theme::bg, "#0f1620"},       {&Theme::surface, "#17212d"}, {&Theme::line, "#243140"},
        {&Theme::lineSoft, "#1f2b38"}, {&Theme::text, "#e4e9ef"},    {&Theme::text2, "#c4cdd7"},
        {&Theme::muted, "#9daab8"},    {&Theme::faint, "#7f8d9c"},   {&Theme::accent, "#e3a54a"},
        {&Theme::onAccent, "#1a1206"}};
    for (const auto& [colour, hex] : cases) {
        EXPECT_EQ(colour().name(), hex);
        EXPECT_EQ(colour().alpha(), 255);
    }
    EXPECT_EQ(Theme::bgNS(), Theme::bg());
}

TEST(HeroCrop, CoversTheFrameCentredAndCutMostlyBelow) {
    // Wider in proportion than the picture: full width, 22 % of the surplus height above.
    const QRectF wide = ui::heroImageRect({480, 300}, {400, 400});
    EXPECT_DOUBLE_EQ(wide.width(), 480);
    EXPECT_DOUBLE_EQ(wide.height(), 480);
    EXPECT_DOUBLE_EQ(wide.x(), 0);
    EXPECT_DOUBLE_EQ(wide.y(), (300 - 480) * 0.22);
    // Taller in proportion: full height, cut equally left and right.
    const QRectF tall = ui::heroImageRect({480, 300}, {1000, 300});
    EXPECT_DOUBLE_EQ(tall.height(), 300);
    EXPECT_DOUBLE_EQ(tall.width(), 1000);
    EXPECT_DOUBLE_EQ(tall.x(), (480 - 1000) * 0.5);
    EXPECT_DOUBLE_EQ(tall.y(), 0);
    // A picture without width or height counts as one point there.
    const QRectF empty = ui::heroImageRect({480, 300}, {0, 0});
    EXPECT_DOUBLE_EQ(empty.width(), 480);
    EXPECT_DOUBLE_EQ(empty.height(), 480);
}

TEST(HeroPicture, TheResourceLoads) {
    EXPECT_FALSE(Theme::heroImage().isNull());
    EXPECT_GT(Theme::heroImage().width(), 0);
}

TEST(HeroPicture, WithoutAPictureOnlyTheFillAndGradientAreDrawn) {
    ui::HeroBackground hero(300);
    hero.resize(480, 300);
    hero.setImageForTesting(QImage());
    const QImage drawn = hero.grab().toImage();
    // Every pixel is bg (the gradient is bg too).
    EXPECT_EQ(drawn.pixelColor(10, 10).name(), Theme::bg().name());
    EXPECT_EQ(drawn.pixelColor(400, 290).name(), Theme::bg().name());
    EXPECT_TRUE(hero.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(BrandName, AccentPrefixOnlyForVask) {
    using Parts = std::pair<QString, QString>;
    EXPECT_EQ(ui::BrandName::parts("Vask Tembra Nimo"), Parts("Vask", " Tembra Nimo"));
    EXPECT_EQ(ui::BrandName::parts("Vask"), Parts("Vask", ""));
    EXPECT_EQ(ui::BrandName::parts("Tembra Nimo"), Parts("", "Tembra Nimo"));
    EXPECT_EQ(ui::BrandName::parts("vask"), Parts("", "vask"));
    const QString html = ui::BrandName::html("Vask Tembra Nimo");
    EXPECT_TRUE(html.contains(Theme::css(Theme::accent()) + "\">Vask<"));
    EXPECT_TRUE(html.contains(Theme::css(Theme::text()) + "\"> Tembra Nimo<"));
    EXPECT_FALSE(ui::BrandName::html("Vask").contains(Theme::css(Theme::text())));
}

TEST(GroupBox, TitleIsSemiboldText2WhateverTheSurroundingColour) {
    QWidget parent;
    ui::setTextColor(&parent, Qt::red);
    ui::ThemedGroupBox box("Instrument", &parent);
    EXPECT_EQ(box.titleLabel()->palette().color(QPalette::Active, QPalette::WindowText), Theme::text2());
    EXPECT_EQ(box.titleLabel()->font().weight(), QFont::DemiBold);
}

struct WindowThemeTest : UIFixture {};

TEST_F(WindowThemeTest, TheDarkPaletteWhateverTheDesktopsPalette) {
    ui::installTheme();
    // A bright desktop palette arriving after the theme was installed.
    QApplication::setPalette(QPalette(Qt::white));
    create();
    ui::MainWindow window(host.manager);
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::bg());
    EXPECT_EQ(window.palette().color(QPalette::WindowText), Theme::text());
    EXPECT_EQ(window.palette().color(QPalette::Highlight), Theme::accent());
    EXPECT_TRUE(window.autoFillBackground());
    ui::installTheme();
    QApplication::setPalette(ui::themePalette());
}

} // namespace
} // namespace tn::uitest
