// The load meters: percent rounding, the DSP and dropout colours, the idle look, the reset click.
#include "ui/load_meter_view.h"
#include "ui/theme.h"
#include "ui_fixture.h"

namespace tn::uitest {
namespace {

using ui::Theme;

TEST(Percent, NearestIntegerHalvesAwayFromZero) {
    const std::pair<double, const char*> cases[] = {{0.004, "0%"},        {0.426, "43%"}, {1.37, "137%"},
                                                    {0.0, "0%"},          {0.125, "13%"}, {-0.125, "-13%"},
                                                    {std::nan(""), "0%"}, {1e300, "0%"}};
    for (const auto& [x, text] : cases)
        EXPECT_EQ(ui::percent(x), text) << x;
}

TEST(DspColor, Thresholds) {
    EXPECT_EQ(ui::dspColor(true, 0.69), Theme::text2());
    EXPECT_EQ(ui::dspColor(true, 0.70), Theme::orange());
    EXPECT_EQ(ui::dspColor(true, 0.899), Theme::orange());
    EXPECT_EQ(ui::dspColor(true, 0.90), Theme::red());
    EXPECT_EQ(ui::dspColor(true, 1.4), Theme::red());
    EXPECT_EQ(ui::dspColor(false, 0.95), Theme::muted());
}

struct LoadMeterTest : UIFixture {
    std::unique_ptr<ui::LoadMeterView> view;
    ui::LoadMeterView& open() {
        create();
        view = std::make_unique<ui::LoadMeterView>(manager().loadMonitor);
        view->show();
        settle();
        return *view;
    }
};

TEST_F(LoadMeterTest, IdleMetersAreDimmedAndShowDashes) {
    ui::LoadMeterView& meters = open();
    EXPECT_DOUBLE_EQ(meters.opacity(), 0.35);
    EXPECT_EQ(meters.dspPair()->value(), QString::fromUtf8("–"));
    EXPECT_EQ(meters.dropoutButton()->pair().value(), QString::fromUtf8("–"));
    EXPECT_EQ(meters.dspPair()->valueColor(), Theme::muted());
}

TEST_F(LoadMeterTest, RunningMetersShowValuesInTheirColours) {
    ui::LoadMeterView& meters = open();
    manager().start();
    settle();
    ASSERT_TRUE(manager().loadMonitor->isActive.get());
    EXPECT_DOUBLE_EQ(meters.opacity(), 1.0);
    EXPECT_EQ(meters.dspPair()->value(), "0%");
    EXPECT_EQ(meters.dropoutButton()->pair().value(), "0");
    EXPECT_EQ(meters.dropoutButton()->pair().valueColor(), Theme::text2());

    manager().loadMonitor->dsp = 0.7;
    manager().loadMonitor->dropouts = int64_t{2};
    settle();
    EXPECT_EQ(meters.dspPair()->value(), "70%");
    EXPECT_EQ(meters.dspPair()->valueColor(), Theme::orange());
    EXPECT_EQ(meters.dropoutButton()->pair().value(), "2");
    EXPECT_EQ(meters.dropoutButton()->pair().valueColor(), Theme::orange());

    QTest::mouseClick(meters.dropoutButton(), Qt::LeftButton);
    EXPECT_EQ(manager().loadMonitor->dropouts.get(), 0);
    settle();
    EXPECT_EQ(meters.dropoutButton()->pair().value(), "0");

    manager().stop();
    settle();
    EXPECT_DOUBLE_EQ(meters.opacity(), 0.35);
    EXPECT_EQ(meters.dspPair()->value(), QString::fromUtf8("–"));
}

TEST_F(LoadMeterTest, PolishDropoutLabel) {
    Lang::overrideForTesting(true);
    ui::LoadMeterView& meters = open();
    EXPECT_EQ(meters.dropoutButton()->accessibleName(), "Przerwy");
    EXPECT_TRUE(meters.dspPair()->toolTip().startsWith(QString::fromUtf8("Ile czasu jednego bufora")));
}

} // namespace
} // namespace tn::uitest
