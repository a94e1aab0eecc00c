// The instrument panel: picker entries and their fallbacks, the equality rule that spares the
// entry list, status icon and buttons per status, MIDI input and channel, gain readout, level bar.
#include "ui/instrument_view.h"
#include "ui/meter_views.h"
#include "ui/plugin_picker.h"
#include "ui/theme.h"
#include "ui_fixture.h"

#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace tn::uitest {
namespace {

using ui::NimoInstrumentView;
using ui::Theme;

PluginInfo plugin(const std::string& id, const std::string& name) {
    PluginInfo p;
    p.id = id;
    p.name = name;
    return p;
}

TEST(PluginPickerEquality, SelectionAndIdsOnly) {
    const ui::PluginPicker a{"B", {plugin("A", "Alpha"), plugin("B", "Beta")}, {}};
    EXPECT_TRUE(
        a == (ui::PluginPicker{"B", {plugin("A", "renamed"), plugin("B", "x")}, [](const std::string&) {}}));
    EXPECT_FALSE(a == (ui::PluginPicker{"A", a.plugins, {}}));
    EXPECT_FALSE(a == (ui::PluginPicker{"B", {plugin("B", "Beta"), plugin("A", "Alpha")}, {}}));
    EXPECT_FALSE(a == (ui::PluginPicker{"B", {plugin("A", "Alpha")}, {}}));
}

TEST(GainText, PrintfRounding) {
    const std::pair<float, const char*> cases[] = {{-40.0f, "-40 dB"}, {12.0f, "+12 dB"}, {0.0f, "+0 dB"},
                                                   {-0.0f, "-0 dB"},   {-0.3f, "-0 dB"},  {6.0f, "+6 dB"},
                                                   {-12.0f, "-12 dB"}, {0.5f, "+0 dB"},   {1.5f, "+2 dB"}};
    for (const auto& [gain, text] : cases)
        EXPECT_EQ(ui::gainText(gain), text) << gain;
}

TEST(LevelColor, Thresholds) {
    EXPECT_EQ(ui::levelColor(0.85f, false), Theme::green());
    EXPECT_EQ(ui::levelColor(0.851f, false), Theme::orange());
    EXPECT_EQ(ui::levelColor(0.1f, true), Theme::red());
    EXPECT_EQ(ui::levelColor(0.0f, false), Theme::green());
}

struct PanelTest : UIFixture {
    std::unique_ptr<NimoInstrumentView> panel;
    NimoInstrumentView& open() {
        create();
        panel = std::make_unique<NimoInstrumentView>(host.manager->slots.get().front(), host.manager);
        panel->resize(444, panel->sizeHint().height());
        panel->show();
        settle();
        return *panel;
    }
};

TEST_F(PanelTest, EmptySlot) {
    NimoInstrumentView& view = open();
    EXPECT_EQ(view.pluginPicker()->currentText(), QString::fromUtf8("— choose an instrument —"));
    EXPECT_EQ(view.pluginPicker()->itemText(2), "Vask: Nimo Synth");
    EXPECT_EQ(view.statusIcon()->status().kind, SlotStatus::Kind::empty);
    EXPECT_FALSE(view.windowButton()->isEnabled());
    EXPECT_FALSE(view.clearButton()->isEnabled());
    EXPECT_EQ(view.clearIconColor(), Theme::withOpacity(Theme::faint(), 0.4));
}

TEST_F(PanelTest, MissingPluginIsShownAsUnavailableAndStaysSelected) {
    NimoInstrumentView& view = open();
    slot().pluginID = std::string("61756D75-DEADBEEF-00000000");
    settle();
    EXPECT_EQ(view.pluginPicker()->currentText(), "Plug-in unavailable");
    EXPECT_EQ(view.pluginPicker()->currentIndex(), 2);
    EXPECT_EQ(view.clearIconColor(), Theme::text2());
    EXPECT_TRUE(view.clearButton()->isEnabled());

    Q_EMIT view.pluginPicker()->activated(2);
    settle();
    EXPECT_EQ(slot().pluginID.get(), "61756D75-DEADBEEF-00000000");

    Lang::overrideForTesting(true);
    manager().plugins = std::vector<PluginInfo>(manager().plugins.get()); // same ids: no rebuild
    settle();
    EXPECT_EQ(view.pluginPicker()->currentText(), "Plug-in unavailable");
    slot().pluginID = std::string("61756D75-DEADBEEF-00000001");
    settle();
    EXPECT_EQ(view.pluginPicker()->currentText(), QString::fromUtf8("Wtyczka niedostępna"));
}

TEST_F(PanelTest, EntryListIsRebuiltOnlyWhenSelectionOrIdsChange) {
    NimoInstrumentView& view = open();
    const int builds = view.pluginPicker()->buildCount();
    manager().statusMessage = std::string("anything");
    slot().channel = int64_t{3};
    settle();
    EXPECT_EQ(view.pluginPicker()->buildCount(), builds);

    auto renamed = manager().plugins.get();
    renamed.front().name = "Renamed";
    manager().plugins = renamed;
    settle();
    EXPECT_EQ(view.pluginPicker()->buildCount(), builds);

    slot().pluginID = manager().plugins.get().front().id;
    settle();
    EXPECT_EQ(view.pluginPicker()->buildCount(), builds + 1);
    EXPECT_EQ(view.pluginPicker()->currentText(), "Renamed");
}

TEST_F(PanelTest, ChoosingAnInstrumentWritesThePluginID) {
    NimoInstrumentView& view = open();
    Q_EMIT view.pluginPicker()->activated(2);
    settle();
    EXPECT_EQ(slot().pluginID.get(), manager().plugins.get().front().id);
    QTest::mouseClick(view.clearButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(slot().pluginID.get(), "");
    EXPECT_FALSE(view.clearButton()->isEnabled());
}

TEST_F(PanelTest, StatusIconAndWindowButtonFollowTheStatus) {
    NimoInstrumentView& view = open();
    slot().pluginID = manager().plugins.get().front().id;
    slot().status = SlotStatus::loading();
    settle();
    EXPECT_TRUE(view.statusIcon()->isSpinning());
    EXPECT_FALSE(view.windowButton()->isEnabled());

    slot().status = SlotStatus::failed("Couldn't load");
    settle();
    EXPECT_FALSE(view.statusIcon()->isSpinning());
    EXPECT_EQ(view.statusIcon()->toolTip(), "Couldn't load");
    EXPECT_FALSE(view.windowButton()->isEnabled());

    slot().status = SlotStatus::running();
    settle();
    EXPECT_TRUE(view.windowButton()->isEnabled());
    EXPECT_EQ(view.statusIcon()->toolTip(), "");
}

TEST_F(PanelTest, UnpluggedSourceStaysSelectedAsDisconnectedUntilItReturns) {
    NimoInstrumentView& view = open();
    QComboBox* input = view.inputPicker();
    EXPECT_EQ(input->currentText(), "All inputs");

    slot().sourceUID = std::optional<int32_t>(4242);
    settle();
    EXPECT_EQ(input->itemText(1), "Disconnected device");
    EXPECT_EQ(input->currentIndex(), 1);

    host.midi.addSource(4242, std::string("Keystation 49"));
    manager().refreshMIDISources();
    settle();
    EXPECT_EQ(input->currentText(), "Keystation 49");
    for (int i = 0; i < input->count(); ++i)
        EXPECT_NE(input->itemText(i), "Disconnected device");

    Q_EMIT input->activated(0);
    settle();
    EXPECT_EQ(slot().sourceUID.get(), std::nullopt);
}

TEST_F(PanelTest, ChannelEntries) {
    NimoInstrumentView& view = open();
    QComboBox* channel = view.channelPicker();
    ASSERT_EQ(channel->count(), 17);
    EXPECT_EQ(channel->currentText(), "Omni");
    slot().channel = int64_t{16};
    settle();
    EXPECT_EQ(channel->currentText(), "Channel 16");
    Q_EMIT channel->activated(5);
    settle();
    EXPECT_EQ(slot().channel.get(), 5);
}

TEST_F(PanelTest, PolishChannelEntries) {
    Lang::overrideForTesting(true);
    NimoInstrumentView& view = open();
    EXPECT_EQ(view.channelPicker()->itemText(16), QString::fromUtf8("Kanał 16"));
    EXPECT_EQ(view.inputPicker()->itemText(0), QString::fromUtf8("Wszystkie wejścia"));
}

TEST_F(PanelTest, GainReadoutAndItsDoubleClick) {
    NimoInstrumentView& view = open();
    for (float gain : {-40.0f, 12.0f, -0.3f}) {
        slot().gainDb = gain;
        settle();
        EXPECT_EQ(view.gainReadout()->text(), ui::gainText(gain));
    }
    QTest::mouseDClick(view.gainReadout(), Qt::LeftButton);
    settle();
    EXPECT_EQ(slot().gainDb.get(), 0.0f);
    EXPECT_EQ(view.gainReadout()->text(), "+0 dB");

    // The slider writes the gain continuously, to a hundredth of a dB.
    view.gainSlider()->setValue(-1234);
    settle();
    EXPECT_FLOAT_EQ(slot().gainDb.get(), -12.34f);
    EXPECT_EQ(view.gainReadout()->text(), "-12 dB");
}

TEST_F(PanelTest, MeterUpdatesRedrawOnlyTheLevelBar) {
    NimoInstrumentView& view = open();
    const int refreshes = view.refreshCount();
    slot().meter->level = 0.5f;
    slot().meter->clipping = true;
    settle();
    EXPECT_EQ(view.refreshCount(), refreshes);
    EXPECT_EQ(view.levelBar()->fillColor(), Theme::red());
    EXPECT_NEAR(view.levelBar()->fillWidth(), view.levelBar()->width() * 0.5, 0.01);

    slot().meter->clipping = false;
    slot().meter->level = 0.0f;
    settle();
    EXPECT_EQ(view.levelBar()->fillWidth(), 0.0);
}

} // namespace
} // namespace tn::uitest
