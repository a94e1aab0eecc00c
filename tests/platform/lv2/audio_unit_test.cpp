#include "lv2_test_support.h"
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tn::testing {
namespace {

class Lv2Unit : public ::testing::Test {
protected:
    MemoryLog log;
    Lv2ComponentManager manager{TN_TEST_BUNDLED_LV2_DIR, &log};
};

TEST_F(Lv2Unit, WorkerResponsesReachThePluginInTheRenderContext) {
    auto unit = load(manager, kFixtures + "worker");
    ASSERT_TRUE(unit);
    sendMIDI(*unit, {0x90, 127, 100});
    // The response arrives after some cycle once the worker thread has run.
    float level = 0;
    for (int i = 0; i < 2000 && level == 0; ++i) {
        level = renderUnit(*unit, 64, 64)[0][63];
        if (level == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 127/127 from the worker, times the level of the default state (0.5, not the port's 1.0).
    EXPECT_FLOAT_EQ(level, 0.5f);
}

TEST_F(Lv2Unit, LogLinesFromRunAreWrittenOffTheRenderThread) {
    auto unit = load(manager, kFixtures + "worker");
    ASSERT_TRUE(unit);
    sendMIDI(*unit, {0x90, 61, 100});
    renderUnit(*unit, 64, 64);
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        seen = log.contains("Wtyczka Fixture Worker: note 61");
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(seen);
}

TEST_F(Lv2Unit, OptionsGiveTheRateAndTheMaximumBlock) {
    auto unit = load(manager, kFixtures + "worker", 44100);
    ASSERT_TRUE(unit);
    renderUnit(*unit, 16, 16);
    EXPECT_EQ(control(*unit, "rate"), 44100.f);
    EXPECT_EQ(control(*unit, "max_block"), static_cast<float>(Lv2AudioUnit::kMaxFrames));
}

TEST_F(Lv2Unit, ControlPortsStartAtTheirDefaultsAndAreClamped) {
    auto synth = load(manager, kSynthURI);
    ASSERT_TRUE(synth);
    EXPECT_EQ(control(*synth, "waveform"), 1.f);
    EXPECT_FLOAT_EQ(control(*synth, "attack"), 0.005f);
    EXPECT_EQ(control(*synth, "gain"), 0.f);
    EXPECT_EQ(control(*synth, "arpeggiator"), 0.f);
    EXPECT_TRUE(setControl(*synth, "gain", 100));
    EXPECT_EQ(control(*synth, "gain"), 6.f);
    EXPECT_FALSE(setControl(*synth, "gain", NAN));
    EXPECT_FALSE(setControl(*synth, "out_l", 1));   // audio port
    EXPECT_FALSE(setControl(*synth, "control", 1)); // atom port

    const auto& ports = synth->controlPorts();
    auto waveform = std::find_if(ports.begin(), ports.end(), [](auto& p) { return p.symbol == "waveform"; });
    ASSERT_NE(waveform, ports.end());
    EXPECT_TRUE(waveform->enumeration);
    ASSERT_EQ(waveform->scalePoints.size(), 4u);
    EXPECT_EQ(waveform->scalePoints[0].second, "Sine");
    EXPECT_EQ(waveform->scalePoints[3].second, "Triangle");
}

TEST_F(Lv2Unit, OutputFormatIsAcceptedOnlyForTwoOutputsAtTheInstanceRate) {
    auto synth = load(manager, kSynthURI, 48000);
    auto mono = load(manager, kFixtures + "mono", 48000);
    ASSERT_TRUE(synth && mono);
    struct Case {
        AudioUnit* unit;
        AudioFormat format;
        bool accepted;
    } cases[] = {
        {synth.get(), {48000, 2, false}, true},  {synth.get(), {44100, 2, false}, false},
        {synth.get(), {48000, 1, false}, false}, {synth.get(), {48000, 2, true}, false},
        {mono.get(), {48000, 2, false}, false},  {mono.get(), {48000, 1, false}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.unit->setOutputFormat(c.format), c.accepted)
            << c.format.sampleRate << " Hz, " << c.format.channels << " channels";
    EXPECT_EQ(mono->outputChannelCount(), 1u);
    EXPECT_FLOAT_EQ(renderUnit(*mono, 32, 32)[0][31], 0.25f);
}

TEST_F(Lv2Unit, RenderNeverTakesMoreThanTheMaximumFrames) {
    auto synth = load(manager, kSynthURI);
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth->maximumFramesToRender(), 4096u);
    synth->setMaximumFramesToRender(8192);
    EXPECT_EQ(synth->maximumFramesToRender(), 4096u);
    synth->setMaximumFramesToRender(512);
    std::vector<float> l(1024, 1.f), r(1024, 1.f);
    float* out[] = {l.data(), r.data()};
    EXPECT_EQ(synth->render({}, 1024, out), Lv2AudioUnit::kErrTooManyFrames);
    EXPECT_EQ(peakOf(l), 0.f);
    EXPECT_EQ(synth->render({}, 512, out), kNoErr);
}

TEST_F(Lv2Unit, MIDIFromManyThreadsArrivesWholeAtTheNextCycle) {
    auto unit = load(manager, kFixtures + "position");
    ASSERT_TRUE(unit);
    renderUnit(*unit, 64, 64);
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                sendMIDI(*unit, {0x90, 60, 1});
        });
    for (auto& s : senders)
        s.join();
    // Too long for the queue's records: dropped, not cut.
    sendMIDI(*unit, std::vector<uint8_t>(Lv2AudioUnit::kMaxMIDIBytes + 1, 0xF0));
    EXPECT_EQ(control(*unit, "midi_events"), 0.f) << "nothing before the next cycle";
    renderUnit(*unit, 64, 64);
    EXPECT_EQ(control(*unit, "midi_events"), static_cast<float>(kThreads * kEach));
}

TEST_F(Lv2Unit, APluginWithoutMIDIInputOffersNoEventBlock) {
    // The effect is not in the catalogue, but the unit itself can host it.
    Lv2AudioUnit::Created effect =
        Lv2AudioUnit::create(manager.world(), kFixtures + "effect", 48000, nullptr);
    ASSERT_TRUE(effect.unit) << effect.error;
    EXPECT_EQ(effect.unit->scheduleMIDIEventBlock(), nullptr);
    EXPECT_EQ(peakOf(renderUnit(*effect.unit, 256, 256)[0]), 0.f) << "its audio input is silent";
    auto synth = load(manager, kSynthURI);
    ASSERT_TRUE(synth);
    EXPECT_NE(synth->scheduleMIDIEventBlock(), nullptr);
}

// A host time line driven like the transport clock: advanced once per cycle of `frames`.
struct FakeTransport {
    double tempo = 120, beat = 0, samples = 0, rate = 48000;
    bool moving = false, changed = false;
    void advance(uint32_t frames) {
        if (!moving)
            return;
        beat += frames / rate * tempo / 60.0;
        samples += frames;
    }
    void install(AudioUnit& unit) {
        unit.setMusicalContextBlock([this](MusicalContext& c) {
            c.currentTempo = tempo;
            c.timeSignatureNumerator = 4;
            c.timeSignatureDenominator = 4;
            c.currentBeatPosition = beat;
            c.currentMeasureDownbeatPosition = std::floor(beat * 0.25) * 4;
            return true;
        });
        unit.setTransportStateBlock([this](TransportStateInfo& t) {
            t.flags = (moving ? kTransportStateMoving : 0) | (changed ? kTransportStateChanged : 0);
            t.currentSamplePosition = samples;
            return true;
        });
    }
};

TEST_F(Lv2Unit, TimePositionIsSentOnlyWhenThePluginCannotExtrapolate) {
    auto unit = load(manager, kFixtures + "position");
    ASSERT_TRUE(unit);
    FakeTransport host;
    constexpr uint32_t kBlock = 512;
    auto cycles = [&](int n) {
        for (int i = 0; i < n; ++i) {
            renderUnit(*unit, kBlock, kBlock);
            host.changed = false;
            host.advance(kBlock);
        }
    };
    auto positions = [&] { return static_cast<int>(control(*unit, "positions")); };

    cycles(4);
    EXPECT_EQ(positions(), 0) << "without the blocks nothing is sent";
    EXPECT_EQ(unit->positionsSent(), 0u);

    struct Step {
        const char* what;
        std::function<void()> change;
        int cycles;
        int sent; // objects expected over those cycles
    } steps[] = {
        {"connecting, stopped", [&] { host.install(*unit); }, 5, 1},
        {"start", [&] { host.moving = host.changed = true; }, 20, 1},
        {"tempo change", [&] { host.tempo = 90; }, 10, 1},
        {"relocation", [&] { host.beat += 3; }, 10, 1},
        {"same position reported twice (no advance)",
         [&] { host.beat -= kBlock / host.rate * host.tempo / 60; }, 1, 1},
        {"stop",
         [&] {
             host.moving = false;
             host.changed = true;
         },
         10, 1},
        {"blocks removed",
         [&] {
             unit->setMusicalContextBlock({});
             unit->setTransportStateBlock({});
         },
         10, 0},
    };
    for (const Step& step : steps) {
        const int before = positions();
        step.change();
        cycles(step.cycles);
        EXPECT_EQ(positions() - before, step.sent) << step.what;
    }
    EXPECT_EQ(unit->positionsSent(), static_cast<uint64_t>(positions()));
    EXPECT_EQ(control(*unit, "midi_positions"), 0.f) << "the MIDI-only input gets no positions";
}

TEST_F(Lv2Unit, TimePositionCarriesEveryField) {
    auto unit = load(manager, kFixtures + "position");
    ASSERT_TRUE(unit);
    FakeTransport host;
    host.tempo = 135;
    host.beat = 6.5;
    host.samples = 96000;
    host.moving = true;
    host.install(*unit);
    renderUnit(*unit, 256, 256);
    EXPECT_EQ(control(*unit, "positions"), 1.f);
    EXPECT_EQ(control(*unit, "bar"), 1.f);
    EXPECT_EQ(control(*unit, "bar_beat"), 2.5f);
    EXPECT_EQ(control(*unit, "beat"), 6.5f);
    EXPECT_EQ(control(*unit, "beat_unit"), 4.f);
    EXPECT_EQ(control(*unit, "beats_per_bar"), 4.f);
    EXPECT_EQ(control(*unit, "bpm"), 135.f);
    EXPECT_EQ(control(*unit, "frame"), 96000.f);
    EXPECT_EQ(control(*unit, "speed"), 1.f);
}

TEST_F(Lv2Unit, StateOfAnotherPluginOrUnreadableStateIsRefused) {
    auto synth = load(manager, kSynthURI);
    auto worker = load(manager, kFixtures + "worker");
    ASSERT_TRUE(synth && worker);
    auto synthState = synth->fullStateForDocument();
    ASSERT_TRUE(synthState);
    EXPECT_FALSE(worker->setFullStateForDocument(*synthState));

    PlistDict forged = *synthState;
    forged[Lv2AudioUnit::kStatePluginKey] = PlistValue(worker->pluginURI());
    EXPECT_FALSE(worker->setFullStateForDocument(forged)) << "the text itself names the synth";

    struct Case {
        const char* what;
        PlistDict state;
    } cases[] = {
        {"empty", {}},
        {"no state text", {{Lv2AudioUnit::kStatePluginKey, PlistValue(kSynthURI)}}},
        {"text is not Turtle",
         {{Lv2AudioUnit::kStatePluginKey, PlistValue(kSynthURI)},
          {Lv2AudioUnit::kStateDataKey, PlistValue("{}")}}},
        {"wrong types",
         {{Lv2AudioUnit::kStatePluginKey, PlistValue(1)}, {Lv2AudioUnit::kStateDataKey, PlistValue(2)}}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(synth->setFullStateForDocument(c.state)) << c.what;
    EXPECT_TRUE(synth->setFullStateForDocument(*synthState));
}

} // namespace
} // namespace tn::testing
