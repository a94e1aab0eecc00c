#include "platform/engine/engine.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tn {
namespace {

TEST(EngineGraph, SmokeUnitThroughGainAndMixersReachesTheDevice) {
    ManualClock clock;
    SimAudioHardware hw(clock);
    AudioObjectID dev = hw.addDevice({});
    AudioEngine engine(hw, clock);
    ASSERT_EQ(engine.outputUnit()->setCurrentDevice(dev), kNoErr);
    auto unit = std::make_shared<SimSignalUnit>();
    auto unitNode = std::make_shared<AudioUnitNode>(unit);
    auto gain = std::make_shared<EQNode>(1);
    auto sum = std::make_shared<MixerNode>();
    engine.attach(sum);
    engine.connect(sum, engine.mainMixer(), AudioFormat{48000, 2});
    engine.attach(unitNode);
    engine.attach(gain);
    engine.connect(unitNode, gain, std::nullopt);
    engine.connect(gain, sum, std::nullopt);
    engine.prepare();
    ASSERT_EQ(engine.start(), "");
    auto* stream = hw.stream(dev);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->cycle(256));
    EXPECT_FLOAT_EQ(stream->output(0)[10], 0.5f);
    EXPECT_FLOAT_EQ(stream->output(1)[255], 0.5f);
    engine.stop();
}

} // namespace
} // namespace tn
