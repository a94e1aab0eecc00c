// The bundled instrument, rendered through the real engine on the offline device where the
// engine's part matters (pitch, level, host sync), and straight from the unit elsewhere.
#include "lv2_test_support.h"
#include "platform/engine/engine.h"
#include "platform/engine/offline_device.h"
#include "platform/sim/manual_clock.h"
#include "transport/transport_clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tn::testing {
namespace {

constexpr double kRate = 48000;

double noteHz(double note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// The instrument behind a gain node and the main mixer, on an offline device that renders a
// fixed number of frames.
struct OfflineRig {
    ManualClock clock;
    OfflineAudioHardware hardware;
    AudioEngine engine;
    std::shared_ptr<AudioUnitNode> node;
    std::shared_ptr<EQNode> gain;

    OfflineRig(const std::shared_ptr<AudioUnit>& unit, uint64_t frames, uint32_t bufferFrames = 512)
        : hardware(OfflineAudioHardware::Settings{kRate, 2, bufferFrames, frames}), engine(hardware, clock) {
        engine.outputUnit()->setCurrentDevice(OfflineAudioHardware::kDevice);
        unit->setMaximumFramesToRender(4096);
        const AudioFormat format{kRate, 2};
        const bool accepted = unit->setOutputFormat(format);
        EXPECT_TRUE(accepted);
        node = std::make_shared<AudioUnitNode>(unit);
        gain = std::make_shared<EQNode>(1);
        gain->setBandBypass(0, true);
        engine.attach(node);
        engine.attach(gain);
        engine.connect(node, gain, format);
        engine.connect(gain, engine.mainMixer(), format);
    }
    ~OfflineRig() { engine.stop(); }

    // Runs the device until its frames are rendered; the left channel.
    std::vector<float> play() {
        engine.prepare();
        EXPECT_EQ(engine.start(), "");
        EXPECT_TRUE(hardware.waitUntilDone(60));
        engine.stop();
        return hardware.audio(0);
    }
};

class NimoSynth : public ::testing::Test {
protected:
    Lv2ComponentManager manager{TN_TEST_BUNDLED_LV2_DIR};
    std::shared_ptr<Lv2AudioUnit> synth() { return load(manager, kSynthURI, kRate); }
};

// Magnitude of `x` at `hz` (Goertzel over a Hann window), relative to a full-scale sine.
double magnitudeAt(const std::vector<float>& x, size_t from, size_t to, double hz) {
    const double w = 2 * M_PI * hz / kRate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    const size_t n = to - from;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1));
        const double s = x[from + i] * hann + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return std::sqrt(std::max(power, 0.0)) / (n * 0.25);
}

std::vector<size_t> onsets(const std::vector<float>& x, float threshold = 1e-4f, size_t quiet = 1000) {
    std::vector<size_t> found;
    size_t silentRun = quiet;
    for (size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) {
            if (silentRun >= quiet)
                found.push_back(i);
            silentRun = 0;
        } else {
            ++silentRun;
        }
    }
    return found;
}

TEST_F(NimoSynth, MiddleCSoundsAt261HzInEveryWaveformThroughTheEngine) {
    for (int waveform = 0; waveform < 4; ++waveform) {
        auto unit = synth();
        ASSERT_TRUE(unit);
        ASSERT_TRUE(setControl(*unit, "waveform", static_cast<float>(waveform)));
        OfflineRig rig(unit, 48000);
        sendMIDI(*unit, {0x90, 60, 100});
        const std::vector<float> out = rig.play();
        ASSERT_EQ(out.size(), 48000u);
        EXPECT_NEAR(frequencyOf(out, 2400, 48000, kRate), 261.63, 261.63 * 0.01) << "waveform " << waveform;
    }
}

TEST_F(NimoSynth, LevelFollowsVelocityThroughTheEngine) {
    auto rms = [&](int velocity) {
        auto unit = synth();
        EXPECT_TRUE(unit);
        setControl(*unit, "waveform", 0);
        OfflineRig rig(unit, 24000);
        sendMIDI(*unit, {0x90, 60, static_cast<uint8_t>(velocity)});
        const std::vector<float> out = rig.play();
        double sum = 0;
        for (size_t i = 14400; i < 24000; ++i)
            sum += out[i] * out[i]; // the sustain part
        return std::sqrt(sum / 9600);
    };
    const double full = rms(127);
    ASSERT_GT(full, 0.05);
    for (int velocity : {100, 64, 32, 1})
        EXPECT_NEAR(rms(velocity) / full, velocity / 127.0, 0.01) << "velocity " << velocity;
}

TEST_F(NimoSynth, PitchBendAndMasterFineTuningMoveThePitch) {
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        double hz;
    } cases[] = {
        {"bend up to the top", {0xE0, 0x7F, 0x7F}, noteHz(60 + 2.0 * 8191 / 8192)},
        {"bend down to the bottom", {0xE0, 0x00, 0x00}, noteHz(58)},
        {"bend centre", {0xE0, 0x00, 0x40}, noteHz(60)},
        {"fine tuning +50 cents", {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x60, 0xF7}, noteHz(60.5)},
        {"fine tuning -100 cents", {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x00, 0xF7}, noteHz(59)},
    };
    for (const Case& c : cases) {
        auto unit = synth();
        ASSERT_TRUE(unit);
        setControl(*unit, "waveform", 0);
        sendMIDI(*unit, {0x90, 60, 100});
        sendMIDI(*unit, c.message);
        const auto out = renderUnit(*unit, 24000)[0];
        EXPECT_NEAR(frequencyOf(out, 2400, 24000, kRate), c.hz, c.hz * 0.002) << c.what;
    }
}

TEST_F(NimoSynth, SustainPedalHoldsReleasedNotesUntilItIsLifted) {
    auto unit = synth();
    ASSERT_TRUE(unit);
    sendMIDI(*unit, {0x90, 60, 100});
    sendMIDI(*unit, {0xB0, 64, 127});
    renderUnit(*unit, 4800);
    sendMIDI(*unit, {0x80, 60, 0});
    EXPECT_GT(peakOf(renderUnit(*unit, 48000)[0], 47000), 0.1f) << "still sounding a second after note-off";
    sendMIDI(*unit, {0xB0, 64, 0});
    // Release is 0.3 s by default.
    EXPECT_EQ(peakOf(renderUnit(*unit, 24000)[0], 16000), 0.f);
}

TEST_F(NimoSynth, AllNotesOffReleasesAndAllSoundOffSilencesAtOnce) {
    struct Case {
        uint8_t controller;
        bool soundsRightAfter;
    } cases[] = {{123, true}, {120, false}};
    for (const Case& c : cases) {
        auto unit = synth();
        ASSERT_TRUE(unit);
        for (uint8_t note : {60, 64, 67})
            sendMIDI(*unit, {0x90, note, 100});
        sendMIDI(*unit, {0xB0, 64, 127}); // the pedal does not keep notes from either message
        renderUnit(*unit, 4800);
        sendMIDI(*unit, {0xB0, c.controller, 0});
        const auto out = renderUnit(*unit, 24000)[0];
        EXPECT_EQ(peakOf(out, 0, 256) > 0.01f, c.soundsRightAfter) << "CC" << int(c.controller);
        EXPECT_EQ(peakOf(out, 16000), 0.f) << "CC" << int(c.controller);
    }
}

TEST_F(NimoSynth, TwentyFourVoicesSoundTogetherAndTheOldestIsStolenForTheNext) {
    auto unit = synth();
    ASSERT_TRUE(unit);
    setControl(*unit, "waveform", 0);
    setControl(*unit, "sustain", 1);
    for (uint8_t note = 36; note < 60; ++note)
        sendMIDI(*unit, {0x90, note, 100});
    renderUnit(*unit, 512);
    sendMIDI(*unit, {0x90, 60, 100}); // the 25th note
    const auto out = renderUnit(*unit, 48000)[0];
    const double expected = 0.3 * 100 / 127;
    for (int note = 37; note <= 60; ++note)
        EXPECT_NEAR(magnitudeAt(out, 4800, 48000, noteHz(note)), expected, expected * 0.1) << "note " << note;
    EXPECT_LT(magnitudeAt(out, 4800, 48000, noteHz(36)), expected * 0.05) << "the oldest voice was taken";
}

TEST_F(NimoSynth, FullStateBringsBackTheSameSound) {
    auto original = synth();
    ASSERT_TRUE(original);
    setControl(*original, "waveform", 2);
    setControl(*original, "attack", 0.02f);
    setControl(*original, "decay", 0.05f);
    setControl(*original, "sustain", 0.5f);
    setControl(*original, "gain", -6);
    sendMIDI(*original,
             {0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x53, 0xF7}); // +29.7 cents, the plug-in's own property
    renderUnit(*original, 512);
    auto state = original->fullStateForDocument();
    ASSERT_TRUE(state);

    // As the state file keeps it: a binary property list.
    auto bytes = encodeBinaryPlist(PlistValue(*state));
    ASSERT_TRUE(bytes);
    auto decoded = decodePlist(*bytes);
    ASSERT_TRUE(decoded && decoded->is<PlistDict>());

    auto restored = synth();
    auto fresh = synth();
    ASSERT_TRUE(restored && fresh);
    ASSERT_TRUE(restored->setFullStateForDocument(*decoded->as<PlistDict>()));
    for (const char* symbol : {"waveform", "attack", "decay", "sustain", "gain"})
        EXPECT_EQ(control(*restored, symbol), control(*original, symbol)) << symbol;

    auto phrase = [](Lv2AudioUnit& unit) {
        sendMIDI(unit, {0x90, 60, 100});
        sendMIDI(unit, {0x90, 67, 80});
        auto held = renderUnit(unit, 24000)[0];
        sendMIDI(unit, {0x80, 60, 0});
        sendMIDI(unit, {0x80, 67, 0});
        auto released = renderUnit(unit, 24000)[0];
        held.insert(held.end(), released.begin(), released.end());
        return held;
    };
    const auto a = phrase(*original);
    const auto b = phrase(*restored);
    EXPECT_EQ(a, b);
    EXPECT_NE(phrase(*fresh), a);

    sendMIDI(*restored, {0x90, 60, 100});
    const auto tuned = renderUnit(*restored, 24000)[0];
    const double cents = (0x53 * 128 - 8192) * 100.0 / 8192;
    EXPECT_NEAR(frequencyOf(tuned, 2400, 24000, kRate), noteHz(60 + cents / 100), 0.5);
}

// SYNC on and Play: the transport clock's blocks give time:Position to the instrument, whose
// arpeggiator then steps on the host's 1/8 grid. SYNC off: nothing is delivered and the
// arpeggiator runs on its own clock (120 BPM).
TEST_F(NimoSynth, ArpeggiatorStepsOnTheHostGridWithSyncAndFreeWithout) {
    struct Case {
        bool sync;
        int tempo;
        size_t stepFrames;
    } cases[] = {{true, 120, 12000}, {true, 90, 16000}, {false, 90, 12000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sync " << c.sync << ", tempo " << c.tempo);
        auto unit = synth();
        ASSERT_TRUE(unit);
        setControl(*unit, "arpeggiator", 1);
        setControl(*unit, "waveform", 3); // a triangle starts at full swing: onsets are exact
        setControl(*unit, "attack", 0.001f);
        setControl(*unit, "release", 0.001f);
        setControl(*unit, "sustain", 1);

        OfflineRig rig(unit, 96000);
        MemoryPreferences prefs;
        MemoryLog log;
        auto transport = std::make_shared<TransportClock>(prefs, rig.clock, log);
        transport->syncEnabled = c.sync;
        transport->setTempo(c.tempo);
        transport->start(rig.engine.outputUnit(), kRate);
        transport->connect(*unit);
        transport->play();
        for (uint8_t note : {60, 64, 67})
            sendMIDI(*unit, {0x90, note, 100});

        const auto out = rig.play();
        std::vector<size_t> expected;
        for (size_t at = 0; at < out.size(); at += c.stepFrames)
            expected.push_back(at);
        EXPECT_EQ(onsets(out), expected);
        if (c.sync)
            EXPECT_GE(unit->positionsSent(), 1u);
        else
            EXPECT_EQ(unit->positionsSent(), 0u);

        const double notes[] = {60, 64, 67, 60};
        for (size_t k = 0; k < 4 && k < expected.size(); ++k)
            EXPECT_NEAR(frequencyOf(out, expected[k] + 200, expected[k] + c.stepFrames / 2, kRate),
                        noteHz(notes[k]), noteHz(notes[k]) * 0.01)
                << "step " << k;
        transport->detach();
    }
}

} // namespace
} // namespace tn::testing
