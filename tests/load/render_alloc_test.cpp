// The load notification runs on the device's render thread: it must not allocate or free.
#include "load/load_monitor.h"

#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_audio_hardware.h"

#include "support/alloc_counter.h"
#include "support/fake_output_unit.h"

#include <gtest/gtest.h>

namespace tn {
namespace {

using test::AllocCounter;

TEST(LoadRenderSide, TheNotificationDoesNotAllocate) {
    if (!AllocCounter::available())
        GTEST_SKIP() << "allocation counter off in sanitizer builds";
    ManualClock clock;
    SimAudioHardware hardware(clock);
    AudioObjectID device = hardware.addDevice({});
    testing::FakeOutputUnit unit;
    auto monitor = std::make_shared<LoadMonitor>(hardware, clock, clock);
    monitor->start(&unit, device, 48000);
    RenderStats* stats = monitor->stats();
    AudioTimeStamp stamp;
    stamp.flags = AudioTimeStamp::kSampleTimeValid;

    AllocCounter::reset();
    AllocCounter::startCountingThisThread();
    for (int i = 0; i < 1000; ++i) {
        clock.setHostTicks(1'000'000'000 + i * 10'000'000ull);
        LoadMonitor::renderNotify(stats, kRenderPreRender, stamp, 0, 256);
        clock.setHostTicks(1'000'000'000 + i * 10'000'000ull + 1'000'000);
        LoadMonitor::renderNotify(stats, kRenderPostRender, stamp, 0, 256);
        stamp.sampleTime += (i % 100 == 0) ? 512 : 256; // now and then a gap
    }
    AllocCounter::stopCountingThisThread();
    EXPECT_EQ(AllocCounter::count(), 0u);
    EXPECT_EQ(stats->gaps.load(), 10u);
    EXPECT_GT(stats->peakLoad.load(), 0);
    monitor->stop();
}

} // namespace
} // namespace tn
