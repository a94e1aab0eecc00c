// Every LV2 instrument on this machine (LV2_PATH as the environment gives it, plus the bundled
// folder): instantiate, play one note for a second, save and restore the state, free. A plug-in
// that does not load is reported with its reason and skipped; none may crash the host.
#include "lv2_test_support.h"
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <iostream>

namespace tn::testing {
namespace {

TEST(Lv2Installed, EveryInstrumentLoadsPlaysAndKeepsItsStateOrIsReported) {
    MemoryLog log;
    Lv2ComponentManager manager(TN_TEST_BUNDLED_LV2_DIR, &log);
    ASSERT_FALSE(manager.plugins().empty()) << "the bundled instrument at least";
    int played = 0;
    bool bundledPlayed = false;
    for (const auto& plugin : manager.plugins()) {
        SCOPED_TRACE(plugin.uri);
        Instantiated result = instantiateAndWait(manager, plugin.info.description, 48000);
        if (!result.unit) {
            std::cout << "[ skipped  ] " << plugin.uri << ": " << result.error.value_or("no reason given")
                      << "\n";
            continue;
        }
        AudioUnit& unit = *result.unit;
        unit.setMaximumFramesToRender(4096);
        if (MIDIEventSink* sink = unit.scheduleMIDIEventBlock()) {
            const uint8_t on[] = {0x90, 60, 100};
            sink->scheduleMIDIEvent(kImmediateEventTime, 0, 3, on);
        }
        const uint32_t channels = unit.outputChannelCount();
        std::vector<std::vector<float>> out(channels, std::vector<float>(512));
        std::vector<float*> ptrs(channels);
        for (uint32_t c = 0; c < channels; ++c)
            ptrs[c] = out[c].data();
        float peak = 0;
        bool finite = true;
        for (uint32_t done = 0; done < 48000; done += 512) {
            if (done == 24000)
                if (MIDIEventSink* sink = unit.scheduleMIDIEventBlock()) {
                    const uint8_t off[] = {0x80, 60, 0};
                    sink->scheduleMIDIEvent(kImmediateEventTime, 0, 3, off);
                }
            EXPECT_EQ(unit.render({}, 512, ptrs.data()), kNoErr);
            for (auto& channel : out)
                for (float s : channel) {
                    finite = finite && std::isfinite(s);
                    peak = std::max(peak, std::fabs(s));
                }
        }
        EXPECT_TRUE(finite);
        auto state = unit.fullStateForDocument();
        ASSERT_TRUE(state) << "a state can always be captured (at least the port values)";
        EXPECT_TRUE(unit.setFullStateForDocument(*state));
        EXPECT_EQ(unit.render({}, 512, ptrs.data()), kNoErr);
        std::cout << "[ played   ] " << plugin.info.manufacturerName << ": " << plugin.info.name << " (peak "
                  << peak << ")\n";
        ++played;
        if (plugin.uri == kSynthURI)
            bundledPlayed = peak > 0.01f;
        result.unit.reset(); // freed here, before the next one loads
    }
    EXPECT_GE(played, 1);
    EXPECT_TRUE(bundledPlayed) << "the bundled instrument is installed with the program and sounds";
}

} // namespace
} // namespace tn::testing
