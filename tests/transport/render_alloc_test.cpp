// The transport's render notification and host blocks run on real-time threads: they must not
// allocate or free.
#include "transport/transport_clock.h"

#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_components.h"

#include "support/alloc_counter.h"
#include "support/fake_output_unit.h"
#include "support/memory_preferences.h"

#include <gtest/gtest.h>

namespace tn {
namespace {

using test::AllocCounter;

TEST(TransportRenderSide, NeitherTheNotificationNorTheBlocksAllocate) {
    if (!AllocCounter::available())
        GTEST_SKIP() << "allocation counter off in sanitizer builds";
    ManualClock queue;
    testing::MemoryPreferences prefs;
    prefs.values["syncEnabled"] = true;
    MemoryLog log;
    testing::FakeOutputUnit unit;
    SimInstrumentUnit plugin;
    auto clock = std::make_shared<TransportClock>(prefs, queue, log);
    clock->start(&unit, 48000);
    clock->connect(plugin);
    MusicalContextBlock musical = plugin.musicalContextBlock();
    TransportStateBlock transport = plugin.transportStateBlock();
    ASSERT_TRUE(musical && transport);
    TransportState* state = &clock->state();
    MusicalContext mc;
    TransportStateInfo ts;
    AudioTimeStamp stamp;

    AllocCounter::reset();
    for (int i = 0; i < 1000; ++i) {
        // Main-thread requests between buffers (the play request creates the display timer).
        if (i == 10)
            clock->play();
        if (i == 500)
            clock->setTempo(97);
        if (i == 700)
            clock->stopPlaying();
        if (i == 800)
            clock->play();
        AllocCounter::startCountingThisThread();
        TransportClock::renderNotify(state, kRenderPreRender, stamp, 0, 256);
        musical(mc);
        transport(ts);
        TransportClock::renderNotify(state, kRenderPostRender, stamp, 0, 256);
        AllocCounter::stopCountingThisThread();
    }
    EXPECT_EQ(AllocCounter::count(), 0u);
    EXPECT_GT(mc.currentBeatPosition, 0);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace tn
