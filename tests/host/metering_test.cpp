#include "host_test.h"
#include "support/wake_ups.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tn::hosttest {
namespace {

// A running slot whose instrument renders a constant the test sets; each tick() renders one tap
// block at that level and then lets exactly one meter tick run.
class Metering : public HostTest {
protected:
    std::shared_ptr<SimInstrumentUnit> unit;
    double started = 0;
    int ticks = 0;

    void SetUp() override {
        HostTest::SetUp();
        hardware.addDevice(device("spk", "Speakers"));
        components.add(instrument(1, "Acme", "Synth"));
        create();
        startWith(1);
        ASSERT_EQ(slot().status.get(), SlotStatus::running());
        unit = components.units().back();
        started = clock.uptime();
    }

    MeterState& meter() { return *slot().meter; }

    void tick(float level) {
        unit->setLevel(level);
        ASSERT_TRUE(stream().cycle(1024)); // one full tap block (gain 0 dB: the level itself)
        ASSERT_TRUE(manager->engine()->flushTaps());
        ++ticks;
        clock.advance(started + ticks * kTick + 1e-6 - clock.uptime());
    }
};

TEST_F(Metering, ClipThresholdIsInclusive) {
    struct Case {
        float peak;
        bool clipping;
    };
    for (const Case c : {Case{0.98f, true}, Case{1.0f, true}, Case{0.979f, false}, Case{0.5f, false}}) {
        SCOPED_TRACE(c.peak);
        manager->unload(slot(), false); // resets the meter
        manager->attach(unit, slot(), "Acme: Synth", false);
        tick(c.peak);
        EXPECT_EQ(meter().clipping.get(), c.clipping);
    }
}

TEST_F(Metering, ClipIsHeldForOneAndAHalfSecondsAfterTheLastClippingPeak) {
    tick(1.0f);
    ASSERT_TRUE(meter().clipping);
    const double lastClip = clock.uptime();
    while (clock.uptime() - lastClip <= 1.5) {
        EXPECT_TRUE(meter().clipping) << clock.uptime() - lastClip;
        tick(0.5f);
    }
    // The first tick past the hold turns it off.
    EXPECT_FALSE(meter().clipping);
    EXPECT_EQ(ticks, 1 + 23);
}

TEST_F(Metering, SilenceFallsByAFixedStepAndReachesZeroOnTheThirteenthTick) {
    tick(1.0f);
    ASSERT_FLOAT_EQ(meter().level, 1.0f);
    for (int i = 1; i <= 12; ++i) {
        tick(0.0f);
        EXPECT_NEAR(meter().level, 1.0f - 0.08f * i, 1e-5) << i;
    }
    tick(0.0f);
    EXPECT_EQ(meter().level.get(), 0.0f);
}

TEST_F(Metering, LevelScaleOverSixtyDecibels) {
    struct Case {
        float peak;
        float level;
    };
    const Case cases[] = {
        {1.0f, 1.0f}, {0.5f, 0.89966f}, {0.1f, 0.66667f}, {0.01f, 0.33333f}, {0.001f, 0.0f}, {0.0005f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peak);
        manager->unload(slot(), false);
        manager->attach(unit, slot(), "Acme: Synth", false);
        tick(c.peak); // a rise is shown at once
        EXPECT_NEAR(meter().level, c.level, 1e-4);
        if (c.level == 0.0f) {
            EXPECT_EQ(meter().level.get(), 0.0f);
        }
    }
}

TEST_F(Metering, ThousandthPeakAfterALoudPassageRestsAtExactlyZero) {
    tick(1.0f);
    for (int i = 0; i < 13; ++i)
        tick(0.001f);
    EXPECT_EQ(meter().level.get(), 0.0f);
}

TEST_F(Metering, SmallChangesAreNotPublished) {
    tick(0.5f);
    int published = 0;
    auto subscription = meter().objectWillChange.subscribe([&] { ++published; });
    for (int i = 0; i < 10; ++i)
        tick(i % 2 ? 0.5f : 0.505f); // under 0.01 of level apart
    EXPECT_EQ(published, 0);
    tick(0.6f);
    EXPECT_EQ(published, 1);
}

TEST_F(Metering, SlotWithoutAUnitIsLeftAlone) {
    manager->unload(slot(), false);
    meter().level = 0.4f;
    meter().clipping = true;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(stream().cycle(1024));
        ++ticks;
        clock.advance(started + ticks * kTick + 1e-6 - clock.uptime());
    }
    EXPECT_EQ(meter().level.get(), 0.4f);
    EXPECT_TRUE(meter().clipping);
}

TEST_F(Metering, PeakIsTheLargestBlockSinceTheLastTick) {
    unit->setLevel(0.9f);
    ASSERT_TRUE(stream().cycle(1024));
    unit->setLevel(0.2f);
    ASSERT_TRUE(stream().cycle(1024));
    ASSERT_TRUE(manager->engine()->flushTaps());
    EXPECT_FLOAT_EQ(manager->peak(0), 0.9f);
    ++ticks;
    clock.advance(started + ticks * kTick + 1e-6 - clock.uptime());
    EXPECT_EQ(manager->peak(0), 0.0f); // taken by the tick
    EXPECT_NEAR(meter().level, (20 * std::log10(0.9) + 60) / 60, 1e-4);
}

// Idle meters cost nothing: once every level rests at zero no meter tick is queued, an inaudible
// block leaves it so, and the first audible block brings the tick back on its old grid. While
// the tick runs it carries the load monitor's tick too: 15 wake-ups a second, not 19; at rest
// only the load monitor's 4 remain.
TEST_F(Metering, TheTickStopsWhileTheMetersRestAndTheFirstAudibleBlockRestartsIt) {
    auto wakeUpsOverASecond = [&](float level) {
        const uint64_t before = clock.wakeUps();
        for (int i = 0; i < 15; ++i)
            tick(level);
        return clock.wakeUps() - before;
    };
    tick(0.9f); // below the clip threshold, whose hold would keep the tick going
    EXPECT_EQ(wakeUpsOverASecond(0.9f), 15u);
    for (int i = 0; i < 14; ++i)
        tick(0.0f);
    ASSERT_EQ(meter().level.get(), 0.0f);
    EXPECT_EQ(wakeUpsOverASecond(0.001f), 4u) << "the meter tick stopped; -60 dB shows as zero";

    tick(0.5f);
    EXPECT_NEAR(meter().level, (20 * std::log10(0.5) + 60) / 60, 1e-4) << "shown on the next tick";
    const float shown = meter().level;
    tick(0.0f);
    EXPECT_NEAR(meter().level, shown - 0.08f, 1e-5) << "one tick later, not two or none";
    EXPECT_EQ(wakeUpsOverASecond(0.5f), 15u);
}

// While the meter ticks, the tick takes the tap's blocks itself: what was rendered since the last
// tick shows without a flush, and the tap thread sleeps.
TEST_F(Metering, WhileTheMeterTicksItTakesTheTapsBlocksItself) {
    tick(0.1f); // the tick runs
    const long sleeps = testing::sleepsOnceStill("tn-taps"); // the pass the flush posted is over
    ASSERT_GE(sleeps, 0);
    unit->setLevel(0.5f);
    ASSERT_TRUE(stream().cycle(1024)); // one block: short of what would wake the tap thread
    ++ticks;
    clock.advance(started + ticks * kTick + 1e-6 - clock.uptime());
    EXPECT_NEAR(meter().level, (20 * std::log10(0.5) + 60) / 60, 1e-4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing::sleepsSoFar(getpid(), "tn-taps"), sleeps);
}

// While the meter ticks, the MIDI lights change at its ticks and a pulse posts nothing: lit at
// the first tick after the pulse, out at the first tick at or after the light's end (a flash
// length, 1.8 ticks, after its latest pulse) once it has been lit that long.
TEST_F(Metering, WhileTheMeterTicksTheMidiLightsChangeAtItsTicks) {
    struct Case {
        const char* name;
        std::vector<double> pulses; // in ticks from the tick the case starts at
        int on, off;                // ticks
    };
    const std::vector<Case> cases = {
        {"one pulse", {0.5}, 1, 3},
        // A stream of notes pulses just over 0.1 s apart (the shortest interval), 1.515 ticks,
        // 20 ms before each end: lit throughout, out after the last end (8.36 ticks).
        {"a stream", {0.5, 2.015, 3.53, 5.045, 6.56}, 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tick(0.5f);
        const int origin = ticks;
        std::vector<std::pair<int, bool>> slotChanges, globalChanges;
        meter().midi.onChange([&](const bool&) { slotChanges.emplace_back(ticks - origin, meter().midi.get()); });
        manager->activity->midi.onChange(
            [&](const bool&) { globalChanges.emplace_back(ticks - origin, manager->activity->midi.get()); });
        size_t next = 0;
        for (int n = 1; n <= 11; ++n) {
            while (next < c.pulses.size() && c.pulses[next] < n) {
                clock.advance(started + (origin + c.pulses[next]) * kTick - clock.uptime());
                const size_t pending = clock.pendingCount();
                manager->router().sendToAll(0x90, 60, 100);
                ASSERT_TRUE(manager->router().flush());
                EXPECT_EQ(clock.pendingCount(), pending) << "a pulse posted something";
                ++next;
            }
            tick(0.5f); // moves the clock to tick n, which runs
        }
        const std::vector<std::pair<int, bool>> expected = {{c.on, true}, {c.off, false}};
        EXPECT_EQ(slotChanges, expected);
        EXPECT_EQ(globalChanges, expected);
        meter().midi.onChange({});
        manager->activity->midi.onChange({});
    }
}

// A light lit at a tick goes out by its own timer once the meter no longer ticks.
TEST_F(Metering, ALightLitAtATickGoesOutAtItsEndAfterTheMeterStopped) {
    tick(0.5f);
    clock.advance(kTick / 2);
    const double pulse = clock.uptime();
    manager->router().sendToAll(0x90, 60, 100);
    ASSERT_TRUE(manager->router().flush());
    tick(0.5f);
    ASSERT_TRUE(meter().midi.get());
    manager->stop();
    EXPECT_TRUE(meter().midi.get());
    clock.advance(pulse + 0.12 - 0.01 - clock.uptime());
    EXPECT_TRUE(meter().midi.get());
    clock.advance(0.02);
    EXPECT_FALSE(meter().midi.get());
    EXPECT_FALSE(manager->activity->midi.get());
}

// A plug-in that missed cycles played silence there: each missed cycle is a dropout once the
// monitor's warm-up is over, counted like a device overload (the larger of gaps and overloads).
TEST_F(Metering, MissedPluginCyclesCountAsDropoutsAfterTheWarmUp) {
    unit->addMissedCycles(2); // within the first 2 s: consumed without counting
    clock.advance(0.5);
    EXPECT_EQ(manager->loadMonitor->dropouts.get(), 0);
    clock.advance(2.0);
    unit->addMissedCycles(3);
    clock.advance(0.5);
    EXPECT_EQ(manager->loadMonitor->dropouts.get(), 3);
}

} // namespace
} // namespace tn::hosttest
