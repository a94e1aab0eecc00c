#include "transport/transport_clock.h"

#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_components.h"
#include "support/fake_output_unit.h"
#include "support/memory_preferences.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace tn {
namespace {

using testing::FakeOutputUnit;
using testing::MemoryPreferences;

constexpr double kRate = 48000;

struct TransportFixture : ::testing::Test {
    ManualClock queue;
    MemoryPreferences prefs;
    MemoryLog log;
    FakeOutputUnit unit;
    std::shared_ptr<TransportClock> clock;

    TransportClock& make() {
        clock = std::make_shared<TransportClock>(prefs, queue, log);
        return *clock;
    }
    // SYNC on, attached to the unit at 48000 Hz.
    TransportClock& makeRunning() {
        prefs.values["syncEnabled"] = true;
        make().start(&unit, kRate);
        prefs.writes.clear();
        return *clock;
    }
    TransportState& state() { return clock->state(); }

    // One render cycle as the output unit drives it: pre-render, then post-render.
    void buffer(uint32_t frames) {
        AudioTimeStamp ts;
        TransportClock::renderNotify(&state(), kRenderPreRender, ts, 0, frames);
        TransportClock::renderNotify(&state(), kRenderPostRender, ts, 0, frames);
    }
    uint32_t flags() { return TransportClock::transportStateInfo(state()).flags; }
    double beat() { return state().beat.load(); }
};

TEST_F(TransportFixture, ConstructionReadsStoredSettings) {
    struct Case {
        const char* name;
        std::optional<PlistValue> storedSync, storedTempo;
        bool sync;
        int tempo;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"nothing stored", {}, {}, false, 120, {}},
        {"tempo 500 clamps to 300, not written back", {}, PlistValue(500), false, 300, {}},
        {"tempo 10 clamps to 40", {}, PlistValue(10), false, 40, {}},
        {"tempo stored as text", {}, PlistValue("90"), false, 90, {}},
        {"stored SYNC on is written back", PlistValue(true), PlistValue(200), true, 200, {"syncEnabled"}},
        {"stored SYNC off", PlistValue(false), {}, false, 120, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefs = {};
        if (c.storedSync)
            prefs.values["syncEnabled"] = *c.storedSync;
        if (c.storedTempo)
            prefs.values["tempo"] = *c.storedTempo;
        auto& tc = make();
        EXPECT_EQ(tc.syncEnabled.get(), c.sync);
        EXPECT_EQ(tc.tempo.get(), c.tempo);
        EXPECT_EQ(tc.bar.get(), 1);
        EXPECT_EQ(tc.beatInBar.get(), 1);
        EXPECT_FALSE(tc.isPlaying.get());
        EXPECT_EQ(tc.state().requestedTempo.load(), c.tempo);
        EXPECT_EQ(tc.state().tempo.load(), c.tempo);
        EXPECT_EQ(prefs.writes, c.writes);
        if (c.storedTempo) {
            EXPECT_EQ(prefs.values["tempo"], *c.storedTempo); // clamped value not stored
        }
    }
}

TEST_F(TransportFixture, EachClockKeepsItsRecordAtOneAddress) {
    auto& tc = make();
    TransportState* first = &tc.state();
    tc.start(&unit, kRate);
    tc.detach();
    tc.start(&unit, kRate);
    EXPECT_EQ(&tc.state(), first);
    ASSERT_EQ(unit.notifications.size(), 1u);
    EXPECT_EQ(unit.notifications[0].first, &TransportClock::renderNotify);
    EXPECT_EQ(unit.notifications[0].second, first);
}

TEST_F(TransportFixture, PlayThenFirstBufferIsChangedLaterOnlyMoving) {
    auto& tc = makeRunning();
    buffer(512);
    buffer(512); // some stopped buffers: nothing moves
    EXPECT_EQ(beat(), 0);
    EXPECT_EQ(flags(), 0u);

    tc.play();
    EXPECT_TRUE(tc.isPlaying.get());
    EXPECT_EQ(flags(), 0u) << "the previous values until the next buffer";

    buffer(512);
    EXPECT_EQ(beat(), 0);
    EXPECT_EQ(state().samples.load(), 0);
    EXPECT_EQ(flags(), kTransportStateMoving | kTransportStateChanged);
    EXPECT_NEAR(state().beatAdvance.load(), 512.0 / 48000 * 2, 1e-12); // 0.021333... beats

    buffer(512);
    EXPECT_EQ(flags(), kTransportStateMoving);
    EXPECT_NEAR(beat(), 0.0213333333, 1e-9);
    EXPECT_EQ(TransportClock::transportStateInfo(state()).currentSamplePosition, 512);

    buffer(512);
    EXPECT_NEAR(beat(), 2 * 0.0213333333, 1e-9);
    EXPECT_EQ(TransportClock::transportStateInfo(state()).currentSamplePosition, 1024);
}

TEST_F(TransportFixture, OnlyPreRenderOnBusZeroWithFramesActs) {
    struct Case {
        const char* name;
        uint32_t flags, bus, frames;
    };
    const Case ignored[] = {
        {"post-render", kRenderPostRender, 0, 512},
        {"no flags", 0, 0, 512},
        {"bus 1", kRenderPreRender, 1, 512},
        {"zero frames", kRenderPreRender, 0, 0},
    };
    auto& tc = makeRunning();
    tc.play();
    for (const auto& c : ignored) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TransportClock::renderNotify(&state(), c.flags, AudioTimeStamp{}, c.bus, c.frames), kNoErr);
        EXPECT_EQ(state().seenCommand.load(), 0u);
        EXPECT_FALSE(state().playing.load());
    }
    EXPECT_EQ(TransportClock::renderNotify(&state(), kRenderPreRender, AudioTimeStamp{}, 0, 512), kNoErr);
    EXPECT_TRUE(state().playing.load());
}

TEST_F(TransportFixture, StopFreezesAndPlayRestartsFromZero) {
    auto& tc = makeRunning();
    tc.setTempo(60);
    tc.play();
    for (int i = 0; i < 4; ++i)
        buffer(24000); // half a beat each at 60 BPM
    EXPECT_DOUBLE_EQ(beat(), 1.5);

    tc.stopPlaying();
    EXPECT_FALSE(tc.isPlaying.get());
    EXPECT_EQ(flags(), kTransportStateMoving) << "still moving until the next buffer";
    buffer(24000);
    EXPECT_DOUBLE_EQ(beat(), 2.0) << "the last buffer's movement is applied, then frozen";
    EXPECT_EQ(flags(), kTransportStateChanged);
    buffer(24000);
    buffer(24000);
    EXPECT_DOUBLE_EQ(beat(), 2.0);
    EXPECT_EQ(flags(), 0u);
    // While stopped the plug-in still gets the tempo and the frozen beat.
    MusicalContext mc = TransportClock::musicalContext(state());
    EXPECT_EQ(mc.currentTempo, 60);
    EXPECT_EQ(mc.currentBeatPosition, 2.0);

    tc.play();
    buffer(24000);
    EXPECT_EQ(beat(), 0);
    EXPECT_EQ(state().samples.load(), 0);
}

TEST_F(TransportFixture, PlayThenStopBeforeNextBufferIsOneStop) {
    auto& tc = makeRunning();
    tc.setTempo(60);
    tc.play();
    buffer(48000);
    buffer(48000);
    tc.stopPlaying();
    buffer(48000);
    ASSERT_DOUBLE_EQ(beat(), 2.0);

    tc.play();
    tc.stopPlaying();
    EXPECT_EQ(state().command.load() % 2, 0u);
    buffer(48000);
    EXPECT_FALSE(state().playing.load());
    EXPECT_DOUBLE_EQ(beat(), 2.0) << "no reset to 0";
    EXPECT_EQ(flags(), kTransportStateChanged);
    buffer(48000);
    EXPECT_DOUBLE_EQ(beat(), 2.0);
}

TEST_F(TransportFixture, TempoChangeWhilePlayingTakesEffectNextBufferWithoutJump) {
    auto& tc = makeRunning();
    tc.play();
    buffer(48000); // 120 BPM: 2 beats per buffer
    buffer(48000);
    EXPECT_DOUBLE_EQ(beat(), 2.0);

    tc.setTempo(60);
    EXPECT_EQ(state().tempo.load(), 120) << "the current buffer keeps its tempo";
    buffer(48000);
    EXPECT_DOUBLE_EQ(beat(), 4.0) << "the previous buffer still moved at 120";
    EXPECT_EQ(state().tempo.load(), 60);
    buffer(48000);
    EXPECT_DOUBLE_EQ(beat(), 5.0);
}

TEST_F(TransportFixture, SetTempoClampsAndStoresOnlyChanges) {
    struct Case {
        int value, tempo;
        bool stored;
    };
    const Case cases[] = {
        {500, 300, true}, {12, 40, true}, {40, 40, false}, {135, 135, true}, {135, 135, false}};
    auto& tc = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        prefs.writes.clear();
        tc.setTempo(c.value);
        EXPECT_EQ(tc.tempo.get(), c.tempo);
        EXPECT_EQ(state().requestedTempo.load(), c.tempo);
        EXPECT_EQ(prefs.writes.size(), c.stored ? 1u : 0u);
        EXPECT_EQ(prefs.values["tempo"], PlistValue(c.tempo));
    }
}

TEST_F(TransportFixture, MusicalContextFormulas) {
    struct Case {
        double beat, tempo, rate;
        int64_t offset;
        double downbeat;
    };
    const Case cases[] = {
        {6.5, 120, 48000, 12000, 4}, {0, 120, 48000, 0, 0}, {8, 120, 48000, 0, 8}, // a whole beat: no offset
        {3.999, 120, 48000, 24, 0},  {0.375, 60, 4, 3, 0}, // 2.5 samples: halves round away from zero
        {0.625, 60, 4, 2, 0},                              // 1.5 samples
        {0.75, 60, 2, 1, 0},                               // 0.5 samples
    };
    auto& tc = makeRunning();
    TransportState& s = tc.state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beat);
        s.beat = c.beat;
        s.tempo = c.tempo;
        s.sampleRate = c.rate;
        MusicalContext mc = TransportClock::musicalContext(s);
        EXPECT_EQ(mc.currentTempo, c.tempo);
        EXPECT_EQ(mc.timeSignatureNumerator, 4.0);
        EXPECT_EQ(mc.timeSignatureDenominator, 4);
        EXPECT_EQ(mc.currentBeatPosition, c.beat);
        EXPECT_EQ(mc.sampleOffsetToNextBeat, c.offset);
        EXPECT_EQ(mc.currentMeasureDownbeatPosition, c.downbeat);
    }
}

TEST_F(TransportFixture, ShowPositionBarAndBeat) {
    struct Case {
        double beat;
        int bar, beatInBar;
    };
    const Case cases[] = {{6.5, 2, 3}, {0, 1, 1}, {3.99, 1, 4}, {4, 2, 1}, {-2, 1, 1}, {401.2, 101, 2}};
    auto& tc = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beat);
        tc.showPosition(c.beat);
        EXPECT_EQ(tc.bar.get(), c.bar);
        EXPECT_EQ(tc.beatInBar.get(), c.beatInBar);
    }
    int notices = 0;
    auto sub = tc.objectWillChange.subscribe([&] { ++notices; });
    tc.showPosition(401.7);
    EXPECT_EQ(notices, 0) << "an unchanged position publishes nothing";
}

TEST_F(TransportFixture, DisplayTimerFollowsTheRenderSideAt30Hz) {
    auto& tc = makeRunning();
    tc.showPosition(9); // Play goes back to bar 1
    tc.play();
    EXPECT_EQ(tc.bar.get(), 1);
    state().beat = 7.0; // an old position the render side has not replaced yet
    queue.advance(0.1);
    EXPECT_EQ(tc.bar.get(), 1) << "request not taken: the display waits";

    buffer(48000); // 2 beats per buffer
    buffer(48000);
    buffer(48000);
    EXPECT_EQ(tc.bar.get(), 1) << "only the timer publishes";
    queue.advance(1.0 / 30 + 1e-9);
    EXPECT_EQ(tc.bar.get(), 2);
    EXPECT_EQ(tc.beatInBar.get(), 1);

    tc.stopPlaying();
    buffer(48000);
    queue.advance(1.0);
    EXPECT_EQ(tc.bar.get(), 2) << "after Stop the last shown position stays";
    EXPECT_EQ(queue.pendingCount(), 0u) << "the timer is gone";
}

TEST_F(TransportFixture, PlayIsIgnoredUnlessSyncOnAttachedAndStopped) {
    {
        auto& tc = make(); // SYNC off
        tc.start(&unit, kRate);
        tc.play();
        EXPECT_FALSE(tc.isPlaying.get());
        EXPECT_EQ(tc.state().command.load(), 0u);
    }
    {
        prefs.values["syncEnabled"] = true;
        auto& tc = make(); // not started
        tc.play();
        EXPECT_FALSE(tc.isPlaying.get());
        EXPECT_EQ(tc.state().command.load(), 0u);
    }
    {
        auto& tc = makeRunning();
        tc.play();
        tc.play();
        EXPECT_EQ(tc.state().command.load(), 1u);
        EXPECT_EQ(queue.pendingCount(), 1u) << "one display timer";
    }
}

TEST_F(TransportFixture, SyncOffWhilePlayingStopsAndCallsBack) {
    auto& tc = makeRunning();
    int calls = 0;
    tc.onSyncChange = [&] { ++calls; };
    tc.play();
    buffer(512);

    tc.syncEnabled = false;
    EXPECT_FALSE(tc.isPlaying.get());
    EXPECT_EQ(state().command.load() % 2, 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(prefs.values["syncEnabled"], PlistValue(false));
    buffer(512);
    EXPECT_FALSE(state().playing.load());

    prefs.writes.clear();
    tc.syncEnabled = false; // unchanged: no reaction
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(prefs.writes.empty());

    tc.syncEnabled = true;
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(prefs.values["syncEnabled"], PlistValue(true));
    EXPECT_FALSE(tc.isPlaying.get()) << "SYNC on does not start the transport";
}

TEST_F(TransportFixture, StartResetsTheRecordAndDetachStops) {
    auto& tc = makeRunning();
    tc.play();
    buffer(48000);
    buffer(48000);
    queue.advance(0.1);
    ASSERT_EQ(tc.bar.get(), 1);
    ASSERT_EQ(tc.beatInBar.get(), 3);

    FakeOutputUnit other;
    tc.start(&other, 0); // unknown rate
    EXPECT_FALSE(tc.isPlaying.get());
    EXPECT_EQ(tc.beatInBar.get(), 1);
    EXPECT_TRUE(unit.notifications.empty()) << "moved off the old unit";
    EXPECT_EQ(other.notifications.size(), 1u);
    EXPECT_EQ(tc.outputUnit(), &other);
    EXPECT_EQ(state().seenCommand.load(), state().command.load());
    EXPECT_FALSE(state().playing.load());
    EXPECT_FALSE(state().changed.load());
    EXPECT_EQ(beat(), 0);
    EXPECT_EQ(state().samples.load(), 0);
    EXPECT_EQ(state().beatAdvance.load(), 0);
    EXPECT_EQ(state().sampleAdvance.load(), 0);
    EXPECT_EQ(state().sampleRate.load(), 48000);
    buffer(512);
    EXPECT_EQ(flags(), 0u) << "the stop issued by start was already seen";

    tc.play();
    buffer(512);
    tc.detach();
    EXPECT_FALSE(tc.isPlaying.get());
    EXPECT_TRUE(other.notifications.empty());
    EXPECT_EQ(tc.outputUnit(), nullptr);
    EXPECT_EQ(tc.bar.get(), 1);
    tc.play();
    EXPECT_FALSE(tc.isPlaying.get()) << "detached: Play does nothing";
}

TEST_F(TransportFixture, FailedNotificationIsLoggedAndPlayIgnored) {
    prefs.values["syncEnabled"] = true;
    auto& tc = make();
    unit.addStatus = -10867;
    tc.start(&unit, kRate);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Zegar transportu nie działa, błąd -10867"});
    EXPECT_EQ(tc.outputUnit(), nullptr);
    tc.play();
    EXPECT_FALSE(tc.isPlaying.get());
    tc.detach();
    EXPECT_EQ(unit.removals, 0);
}

TEST_F(TransportFixture, ConnectInstallsBlocksOnlyWithSync) {
    {
        auto& tc = make();
        SimInstrumentUnit plugin;
        tc.connect(plugin);
        EXPECT_FALSE(plugin.hasMusicalContextBlock());
        EXPECT_FALSE(plugin.hasTransportStateBlock());
    }
    SimInstrumentUnit plugin;
    auto& tc = makeRunning();
    tc.connect(plugin);
    ASSERT_TRUE(plugin.hasMusicalContextBlock());
    ASSERT_TRUE(plugin.hasTransportStateBlock());
    tc.play();
    for (int i = 0; i < 4; ++i)
        buffer(24000); // one beat each at 120 BPM: now at beat 3

    // The blocks read the record, not the clock: they keep working after the clock is gone.
    clock.reset();
    MusicalContext mc;
    TransportStateInfo ts;
    ASSERT_TRUE(plugin.musicalContextBlock()(mc));
    ASSERT_TRUE(plugin.transportStateBlock()(ts));
    EXPECT_DOUBLE_EQ(mc.currentBeatPosition, 3.0);
    EXPECT_EQ(mc.currentTempo, 120);
    EXPECT_EQ(mc.sampleOffsetToNextBeat, 0);
    EXPECT_EQ(ts.flags, kTransportStateMoving);
    EXPECT_EQ(ts.currentSamplePosition, 72000);
    EXPECT_EQ(ts.cycleStartBeatPosition, 0);
    EXPECT_EQ(ts.cycleEndBeatPosition, 0);
}

} // namespace
} // namespace tn
