// The offline device: the engine renders as fast as possible into memory.
#include "platform/engine/engine.h"
#include "platform/engine/offline_device.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_units.h"

#include <gtest/gtest.h>

namespace tn {
namespace {

// Runs the engine on hardware that renders into memory, and checks the samples, the stop and the
// device's properties. Rendering goes on beside the test thread once start() succeeds, so a test
// waits with waitUntilDone() when a length is set, or watches cycles() when none is. The totals
// are compared after stop(), when they no longer change.
TEST(OfflineDevice, RendersTheRequestedLengthOfTheGraphIntoMemory) {
    ManualClock clock;
    OfflineAudioHardware::Settings settings;
    settings.sampleRate = 44100;
    settings.bufferFrames = 300;
    // 33 buffers of 300 give 9900 frames, so only 100 frames of the last one may count.
    settings.framesToRender = 10000; // not a multiple of the buffer
    OfflineAudioHardware hw(settings);
    AudioEngine engine(hw, clock);
    SimSignalUnit::Options ramp;
    ramp.signal = SimSignalUnit::Signal::ramp;
    ramp.sampleRate = 44100;
    // Start values of the two ramps: the right channel stays 1 above the left, so swapped channels
    // would show.
    ramp.levels = {0.0f, 1.0f};
    auto node = std::make_shared<AudioUnitNode>(std::make_shared<SimSignalUnit>(ramp));
    engine.attach(node);
    engine.connect(node, engine.mainMixer(), std::nullopt);

    ASSERT_EQ(engine.start(), "");
    EXPECT_EQ(engine.sampleRate(), 44100);
    // Has to come before stop(), which could otherwise cut the render short of its 10000 frames.
    ASSERT_TRUE(hw.waitUntilDone(10));
    engine.stop();

    EXPECT_EQ(hw.renderedFrames(), 10000u);
    std::vector<float> left = hw.audio(0), right = hw.audio(1);
    ASSERT_EQ(left.size(), 10000u);
    for (size_t i = 0; i < left.size(); ++i) {
        // Exact comparison is fine here: a float holds whole numbers of this size without
        // rounding.
        ASSERT_EQ(left[i], static_cast<float>(i));
        ASSERT_EQ(right[i], 1.0f + static_cast<float>(i));
    }
}

TEST(OfflineDevice, RunsUntilStoppedWithoutALength) {
    ManualClock clock;
    OfflineAudioHardware hw;
    AudioEngine engine(hw, clock);
    ASSERT_EQ(engine.start(), "");
    while (hw.cycles() < 50)
        std::this_thread::yield();
    engine.stop();
    uint64_t frames = hw.renderedFrames();
    // At least 50 buffers of the default 512 frames, 25600 in all; more cycles may run before the
    // stop takes hold.
    EXPECT_GE(frames, 50u * 512);
    EXPECT_FALSE(hw.waitUntilDone(0.01)) << "no fixed length to wait for";
    EXPECT_EQ(hw.renderedFrames(), frames) << "nothing renders after stop";
}

TEST(OfflineDevice, ListsOneDeviceWithItsSettings) {
    OfflineAudioHardware hw;
    std::vector<AudioObjectID> devices;
    ASSERT_EQ(hw.deviceList(devices), kNoErr);
    ASSERT_EQ(devices, std::vector<AudioObjectID>{OfflineAudioHardware::kDevice});
    std::vector<uint32_t> channels;
    ASSERT_EQ(hw.outputStreamConfiguration(OfflineAudioHardware::kDevice, channels), kNoErr);
    // A single entry of 2 means one output stream with two channels.
    EXPECT_EQ(channels, std::vector<uint32_t>{2});
    EXPECT_EQ(hw.setBufferFrameSize(OfflineAudioHardware::kDevice, 256), kNoErr);
    uint32_t frames = 0;
    hw.bufferFrameSize(OfflineAudioHardware::kDevice, frames);
    EXPECT_EQ(frames, 256u);
    EXPECT_NE(hw.setBufferFrameSize(OfflineAudioHardware::kDevice, 8), kNoErr);
    double rate = 0;
    // 7 is not the listed device, so the query must fail and not answer for the only one there is.
    EXPECT_NE(hw.nominalSampleRate(7, rate), kNoErr);
}

} // namespace
} // namespace tn
