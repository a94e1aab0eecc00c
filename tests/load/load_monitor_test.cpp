#include "load/load_monitor.h"

#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_audio_hardware.h"
#include "support/fake_output_unit.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tn {
namespace {

using testing::FakeOutputUnit;

constexpr uint64_t kHostBase = 5'000'000'000'000; // ns, any non-zero host time

struct LoadFixture : ::testing::Test {
    ManualClock clock;
    SimAudioHardware hardware{clock};
    const AudioObjectID deviceID = hardware.addDevice({});
    FakeOutputUnit unit;
    std::shared_ptr<LoadMonitor> monitor = std::make_shared<LoadMonitor>(hardware, clock, clock);
    double sampleTime = 0;

    // Owners stop the monitor before they let it go.
    ~LoadFixture() override {
        if (monitor)
            monitor->stop();
    }

    void start(double rate = 48000) { monitor->start(&unit, deviceID, rate); }

    // One render cycle taking `renderNs` of host time, at sample time `at`.
    void render(double at, uint32_t frames, uint64_t renderNs,
                uint32_t tsFlags = AudioTimeStamp::kSampleTimeValid) {
        AudioTimeStamp ts;
        ts.sampleTime = at;
        ts.flags = tsFlags;
        clock.setHostTicks(kHostBase);
        LoadMonitor::renderNotify(monitor->stats(), kRenderPreRender, ts, 0, frames);
        clock.setHostTicks(kHostBase + renderNs);
        LoadMonitor::renderNotify(monitor->stats(), kRenderPostRender, ts, 0, frames);
    }
    // The next contiguous buffer.
    void next(uint32_t frames, uint64_t renderNs = 0) {
        render(sampleTime, frames, renderNs);
        sampleTime += frames;
    }
    void tick() { clock.advance(0.25); }
    // The device reports an overload; the hardware delivers it on the main queue.
    void overload() {
        hardware.fireOverload(deviceID);
        clock.runPending();
    }
    double peak() { return monitor->stats()->peakLoad.load(); }
    uint64_t gaps() { return monitor->stats()->gaps.load(); }
};

TEST_F(LoadFixture, LoadIsRenderTimeOverBufferTime) {
    struct Case {
        uint32_t frames;
        double rate;
        uint64_t renderNs;
        double load;
    };
    const Case cases[] = {
        {256, 48000, 2'666'667, 0.5},    // 2.67 ms of a 5.33 ms buffer
        {256, 48000, 5'400'000, 1.0125}, // longer than the buffer
        {512, 44100, 5'804'989, 0.5},
        {256, 0, 2'666'667, 0.5}, // unknown rate: 48000
        {64, 48000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderNs);
        start(c.rate);
        render(0, c.frames, c.renderNs);
        EXPECT_NEAR(peak(), c.load, 1e-5);
        tick();
        EXPECT_NEAR(monitor->dsp.get(), c.load, 1e-5);
    }
}

TEST_F(LoadFixture, PeakIsTheLargestSinceTheLastTick) {
    start();
    next(256, 1'000'000);
    next(256, 3'000'000);
    next(256, 2'000'000);
    EXPECT_NEAR(peak(), 0.5625, 1e-9);
    tick();
    EXPECT_EQ(peak(), 0) << "the tick takes the peak";
}

TEST_F(LoadFixture, CallsThatMeasureNothing) {
    start();
    AudioTimeStamp ts;
    ts.flags = AudioTimeStamp::kSampleTimeValid;
    // A post-render call before any pre-render call has no start time.
    clock.setHostTicks(kHostBase);
    LoadMonitor::renderNotify(monitor->stats(), kRenderPostRender, ts, 0, 256);
    EXPECT_EQ(peak(), 0);
    // Other buses and empty renders are ignored.
    for (uint32_t bus : {1u, 2u}) {
        LoadMonitor::renderNotify(monitor->stats(), kRenderPreRender, ts, bus, 256);
        EXPECT_EQ(monitor->stats()->preTicks.load(), 0u);
    }
    LoadMonitor::renderNotify(monitor->stats(), kRenderPreRender, ts, 0, 0);
    EXPECT_EQ(monitor->stats()->preTicks.load(), 0u);
    EXPECT_EQ(monitor->stats()->nextSampleTime.load(), -1);
}

TEST_F(LoadFixture, SpikeDecaysBy30PercentPerTickAndRisesAtOnce) {
    start();
    next(256, 4'800'000); // 0.9
    std::vector<double> shown;
    for (int i = 0; i < 4; ++i) {
        tick();
        shown.push_back(monitor->dsp.get());
    }
    const double expected[] = {0.9, 0.63, 0.441, 0.3087};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(shown[i], expected[i], 1e-6) << i;

    next(256, 2'133'333); // 0.4 > 0.3087 * 0.7
    tick();
    EXPECT_NEAR(monitor->dsp.get(), 0.4, 1e-6);
    next(256, 1'066'667); // 0.2 < 0.4 * 0.7: the fall-off wins
    tick();
    EXPECT_NEAR(monitor->dsp.get(), 0.28, 1e-6);
}

TEST_F(LoadFixture, IdleMeterSettlesAboveZeroAndStopsPublishing) {
    start();
    next(256, 4'800'000);
    for (int i = 0; i < 40; ++i)
        tick();
    double settled = monitor->dsp.get();
    EXPECT_GT(settled, 0.0117);
    EXPECT_LE(settled, 0.0167);

    int notices = 0;
    auto sub = monitor->objectWillChange.subscribe([&] { ++notices; });
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(monitor->dsp.get(), settled);
}

TEST_F(LoadFixture, GapDetection) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, uint32_t>> buffers; // sample time, frames
        uint64_t gaps;
    };
    const Case cases[] = {
        {"first buffer never a gap", {{123456, 256}}, 0},
        {"contiguous", {{0, 256}, {256, 256}, {512, 256}}, 0},
        {"one skipped buffer", {{0, 256}, {512, 256}, {768, 256}}, 1},
        {"half a frame late", {{0, 256}, {256.5, 256}}, 0},
        {"just over half a frame", {{0, 256}, {256.51, 256}}, 1},
        {"earlier than expected", {{1000, 256}, {900, 256}}, 0},
        {"two skips", {{0, 256}, {1024, 256}, {4096, 256}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        for (auto [at, frames] : c.buffers)
            render(at, frames, 0);
        EXPECT_EQ(gaps(), c.gaps);
    }
}

TEST_F(LoadFixture, TimeStampWithoutSampleTimeIsNotCheckedForGaps) {
    start();
    render(0, 256, 0);
    render(99999, 256, 1'000'000, AudioTimeStamp::kHostTimeValid);
    EXPECT_EQ(gaps(), 0u);
    EXPECT_GT(peak(), 0) << "the load is still measured";
    render(256, 256, 0);
    EXPECT_EQ(gaps(), 0u);
}

TEST_F(LoadFixture, DropoutsAreTheLargerOfGapsAndOverloadsAfterWarmUp) {
    struct Case {
        int gaps, overloads;
        int64_t added;
    };
    const Case cases[] = {{2, 1, 2}, {1, 3, 3}, {0, 2, 2}, {4, 0, 4}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.gaps << " gaps, " << c.overloads << " overloads");
        start();
        sampleTime = 0;
        next(256);
        clock.advance(2.25); // past the warm-up
        ASSERT_EQ(monitor->dropouts.get(), 0);
        for (int i = 0; i < c.gaps; ++i) {
            sampleTime += 256;
            next(256);
        }
        for (int i = 0; i < c.overloads; ++i)
            overload();
        tick();
        EXPECT_EQ(monitor->dropouts.get(), c.added);
    }
}

TEST_F(LoadFixture, NothingCountsDuringTheFirstTwoSeconds) {
    start();
    next(256);
    clock.advance(1.0);
    sampleTime += 512;
    next(256);
    overload();
    clock.advance(1.0); // the tick at exactly 2 s is still warm-up
    EXPECT_EQ(monitor->dropouts.get(), 0);
    tick();
    EXPECT_EQ(monitor->dropouts.get(), 0) << "warm-up events were consumed, not saved up";

    sampleTime += 256;
    next(256);
    tick();
    EXPECT_EQ(monitor->dropouts.get(), 1);
}

TEST_F(LoadFixture, DropoutsCanBeResetAndCountingGoesOn) {
    start();
    next(256);
    clock.advance(2.5);
    overload();
    overload();
    tick();
    ASSERT_EQ(monitor->dropouts.get(), 2);
    monitor->dropouts = 0;
    overload();
    tick();
    EXPECT_EQ(monitor->dropouts.get(), 1);
}

TEST_F(LoadFixture, StartAndStopLifecycle) {
    EXPECT_FALSE(monitor->isActive.get());
    EXPECT_EQ(monitor->stats(), nullptr);
    start(44100);
    ASSERT_NE(monitor->stats(), nullptr);
    EXPECT_TRUE(monitor->isActive.get());
    ASSERT_EQ(unit.notifications.size(), 1u);
    EXPECT_EQ(unit.notifications[0].first, &LoadMonitor::renderNotify);
    EXPECT_EQ(unit.notifications[0].second, monitor->stats());
    EXPECT_EQ(monitor->stats()->sampleRate.load(), 44100);
    EXPECT_EQ(monitor->stats()->secondsPerTick.load(), 1e-9);
    EXPECT_EQ(monitor->stats()->nextSampleTime.load(), -1);
    EXPECT_EQ(hardware.overloadListenerCount(deviceID), 1u);

    next(256, 2'000'000);
    clock.advance(2.5);
    sampleTime += 256;
    next(256, 2'000'000);
    tick();
    double dsp = monitor->dsp.get();
    ASSERT_GT(dsp, 0);
    ASSERT_EQ(monitor->dropouts.get(), 1);

    monitor->stop();
    EXPECT_FALSE(monitor->isActive.get());
    EXPECT_EQ(monitor->stats(), nullptr);
    EXPECT_TRUE(unit.notifications.empty());
    EXPECT_EQ(hardware.overloadListenerCount(deviceID), 0u);
    EXPECT_EQ(monitor->dsp.get(), dsp) << "last values are kept";
    EXPECT_EQ(monitor->dropouts.get(), 1);
    monitor->tick(); // a tick already queued finds no record
    clock.advance(1.0);
    EXPECT_EQ(clock.pendingCount(), 0u);

    // A restart begins from zero with a new warm-up.
    start();
    EXPECT_EQ(monitor->dsp.get(), 0);
    EXPECT_EQ(monitor->dropouts.get(), 0);
    overload();
    tick();
    EXPECT_EQ(monitor->dropouts.get(), 0);
}

TEST_F(LoadFixture, StartReplacesAPreviousRun) {
    start();
    FakeOutputUnit other;
    AudioObjectID second = hardware.addDevice({});
    monitor->start(&other, second, 48000);
    EXPECT_TRUE(unit.notifications.empty());
    ASSERT_EQ(other.notifications.size(), 1u);
    EXPECT_EQ(hardware.overloadListenerCount(deviceID), 0u);
    EXPECT_EQ(hardware.overloadListenerCount(second), 1u);
    clock.advance(10);
    EXPECT_EQ(clock.pendingCount(), 1u) << "one tick timer";
    monitor->stop(); // before `other` goes away
}

TEST_F(LoadFixture, FailedRegistrationsLeaveTheOtherSource) {
    {
        unit.addStatus = -50; // no load notification: overloads still count
        start();
        EXPECT_TRUE(monitor->isActive.get());
        clock.advance(2.5);
        overload();
        tick();
        EXPECT_EQ(monitor->dropouts.get(), 1);
        EXPECT_EQ(monitor->dsp.get(), 0);
        monitor->stop();
    }
    {
        unit.addStatus = kNoErr;
        hardware.failProperty(SimProperty::addOverloadListener, kAudioHardwareUnspecifiedError);
        // no overload listener: gaps still count
        int removals = hardware.calls(SimProperty::removeOverloadListener);
        start();
        next(256);
        clock.advance(2.5);
        sampleTime += 256;
        next(256);
        tick();
        EXPECT_EQ(monitor->dropouts.get(), 1);
        monitor->stop();
        EXPECT_TRUE(unit.notifications.empty());
        EXPECT_EQ(hardware.calls(SimProperty::removeOverloadListener), removals);
    }
}

// A shared tick runs at the owner's tick nearest each point of the 0.25 s grid (here a 15 Hz
// owner, as the level meter), and the monitor's own timer rests; unshared, its own timer goes
// on from the next point of the same grid.
TEST_F(LoadFixture, ASharedTickKeepsTheGridAndTheOwnTimerRests) {
    std::vector<double> ticks;
    const double origin = clock.uptime();
    monitor->beforeTick = [&] { ticks.push_back(clock.uptime() - origin); };
    start();
    clock.advance(0.3); // its own tick at 0.25
    monitor->shareTick(true);
    const uint64_t wakeUps = clock.wakeUps();
    for (int n = 5; n <= 21; ++n) { // the owner's ticks from 1/3 s to 1.4 s
        clock.advance(origin + n / 15.0 - clock.uptime());
        monitor->tickIfDue(0.03); // just under half the owner's period: no ties
    }
    EXPECT_EQ(clock.wakeUps(), wakeUps) << "no wake-up of its own";
    monitor->shareTick(false);
    clock.advance(origin + 2.1 - clock.uptime());
    const std::vector<double> expected = {0.25, 8 / 15.0, 11 / 15.0, 1.0, 19 / 15.0, 1.5, 1.75, 2.0};
    ASSERT_EQ(ticks.size(), expected.size());
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i], expected[i], 1e-9) << i;
}

TEST_F(LoadFixture, QueuedDeliveriesDoNothingOnceTheMonitorIsGone) {
    start();
    hardware.fireOverload(deviceID); // on its way through the main queue
    monitor->stop();
    monitor.reset();
    clock.advance(1.0);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

} // namespace
} // namespace tn
