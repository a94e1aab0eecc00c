// The simulated hardware the host's tests run on: failures on demand, overloads on the main
// queue, configuration changes, and streams whose cycles the test drives.
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_audio_hardware.h"

#include <gtest/gtest.h>

#include <thread>

namespace tn {
namespace {

struct CountingRenderer final : DeviceRenderer {
    std::vector<double> sampleTimes;
    void renderCycle(const AudioTimeStamp& ts, uint32_t frames, float* const* outputs,
                     uint32_t channels) override {
        sampleTimes.push_back(ts.sampleTime);
        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                outputs[c][i] = static_cast<float>(c + 1);
    }
};

class SimHardware : public ::testing::Test {
protected:
    ManualClock clock;
    SimAudioHardware hw{clock};
};

TEST_F(SimHardware, DevicesKeepTheirIdsAndTheFirstIsTheDefault) {
    AudioObjectID none = 99;
    ASSERT_EQ(hw.defaultOutputDevice(none), kNoErr);
    EXPECT_EQ(none, 0u) << "no devices: no default";
    AudioObjectID a = hw.addDevice({});
    AudioObjectID b = hw.addDevice({});
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    AudioObjectID def = 0;
    hw.defaultOutputDevice(def);
    EXPECT_EQ(def, a);
    hw.removeDevice(b);
    EXPECT_EQ(hw.addDevice({}), 3u) << "ids are never reused";
    std::vector<AudioObjectID> list;
    ASSERT_EQ(hw.deviceList(list), kNoErr);
    EXPECT_EQ(list, (std::vector<AudioObjectID>{1, 3}));
    std::string uid, name;
    hw.deviceUID(3, uid);
    hw.deviceName(3, name);
    EXPECT_EQ(uid, "sim:3");
    EXPECT_EQ(name, "Sim Device 3");
}

TEST_F(SimHardware, PropertiesFailOnDemandForADeviceOrAllAndForSomeCalls) {
    AudioObjectID a = hw.addDevice({});
    AudioObjectID b = hw.addDevice({});
    double rate = 0;
    hw.failProperty(SimProperty::nominalSampleRate, 0x77686174, a, 2);
    EXPECT_EQ(hw.nominalSampleRate(b, rate), kNoErr) << "another device reads fine";
    EXPECT_EQ(hw.nominalSampleRate(a, rate), 0x77686174);
    EXPECT_EQ(hw.nominalSampleRate(a, rate), 0x77686174);
    EXPECT_EQ(hw.nominalSampleRate(a, rate), kNoErr) << "two failures, then the value";
    EXPECT_EQ(rate, 48000);

    hw.failProperty(SimProperty::deviceList, -1);
    std::vector<AudioObjectID> list;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hw.deviceList(list), -1);
    hw.clearFailure(SimProperty::deviceList);
    EXPECT_EQ(hw.deviceList(list), kNoErr);
    EXPECT_EQ(hw.calls(SimProperty::deviceList), 4);
    EXPECT_EQ(hw.calls(SimProperty::nominalSampleRate), 4);
}

TEST_F(SimHardware, BufferFrameSizeWritesOutsideTheRangeAreRefused) {
    SimDevice d;
    d.minimumFrames = 32;
    d.maximumFrames = 512;
    AudioObjectID id = hw.addDevice(d);
    EXPECT_NE(hw.setBufferFrameSize(id, 16), kNoErr);
    EXPECT_NE(hw.setBufferFrameSize(id, 1024), kNoErr);
    EXPECT_EQ(hw.setBufferFrameSize(id, 128), kNoErr);
    uint32_t frames = 0;
    hw.bufferFrameSize(id, frames);
    EXPECT_EQ(frames, 128u);
    EXPECT_EQ(hw.bufferFrameSizeWrites(id), std::vector<uint32_t>{128});
}

TEST_F(SimHardware, OverloadsArriveOnTheMainQueueUntilTheListenerIsRemoved) {
    AudioObjectID id = hw.addDevice({});
    int overloads = 0;
    uint64_t token = 0;
    ASSERT_EQ(hw.addOverloadListener(
                  id, [&] { ++overloads; }, token),
              kNoErr);
    EXPECT_EQ(hw.overloadListenerCount(id), 1u);
    std::thread([&] { hw.fireOverload(id); }).join();
    EXPECT_EQ(overloads, 0);
    clock.runPending();
    EXPECT_EQ(overloads, 1);

    hw.fireOverload(id);
    ASSERT_EQ(hw.removeOverloadListener(id, token), kNoErr);
    clock.runPending();
    EXPECT_EQ(overloads, 1) << "removed before the queue ran it";
    EXPECT_NE(hw.removeOverloadListener(id, token), kNoErr);
}

TEST_F(SimHardware, StreamsCountFramesJumpOverLostOnesAndStopForGood) {
    SimDevice d;
    d.outputChannels = {2, 1};
    d.nominalRate = 44100;
    AudioObjectID id = hw.addDevice(d);
    std::string error;
    auto stream = hw.openOutputStream(id, error);
    ASSERT_TRUE(stream);
    SimDeviceStream& s = *hw.stream(id);
    EXPECT_EQ(s.channelCount(), 3u);
    EXPECT_EQ(s.sampleRate(), 44100);
    EXPECT_FALSE(s.cycle(64)) << "not started";

    CountingRenderer r;
    ASSERT_EQ(stream->start(r, nullptr), "");
    s.cycle(64);
    s.cycle(100);
    s.loseFrames(256);
    s.cycle(64);
    s.cycle(32, 10000);
    s.cycle(32);
    EXPECT_EQ(r.sampleTimes, (std::vector<double>{0, 64, 420, 10000, 10032}));
    EXPECT_EQ(s.output(2)[0], 3.0f);

    stream->stop();
    EXPECT_FALSE(s.cycle(64));
    EXPECT_EQ(r.sampleTimes.size(), 5u);
}

TEST_F(SimHardware, OpeningAndStartingFailWithTheDevicesDescriptions) {
    SimDevice d;
    d.openError = "Card unplugged";
    AudioObjectID a = hw.addDevice(d);
    SimDevice noOutputs;
    noOutputs.outputChannels = {};
    AudioObjectID b = hw.addDevice(noOutputs);
    SimDevice busy;
    busy.startError = "Device busy";
    AudioObjectID c = hw.addDevice(busy);
    std::string error;
    EXPECT_FALSE(hw.openOutputStream(a, error));
    EXPECT_EQ(error, "Card unplugged");
    EXPECT_FALSE(hw.openOutputStream(b, error));
    EXPECT_FALSE(hw.openOutputStream(77, error));
    auto stream = hw.openOutputStream(c, error);
    ASSERT_TRUE(stream);
    CountingRenderer r;
    EXPECT_EQ(stream->start(r, nullptr), "Device busy");
}

TEST_F(SimHardware, ConfigurationChangesReachTheStartedStreamsCallback) {
    AudioObjectID id = hw.addDevice({});
    std::string error;
    auto stream = hw.openOutputStream(id, error);
    CountingRenderer r;
    int changes = 0;
    hw.triggerConfigurationChange(id); // not started: nobody to tell
    stream->start(r, [&] { ++changes; });
    hw.triggerConfigurationChange(id);
    EXPECT_EQ(changes, 1);
    stream->stop();
    hw.triggerConfigurationChange(id);
    EXPECT_EQ(changes, 1);
}

TEST_F(SimHardware, TheRenderThreadRunsCyclesUntilStopped) {
    AudioObjectID id = hw.addDevice({});
    std::string error;
    auto stream = hw.openOutputStream(id, error);
    SimDeviceStream& s = *hw.stream(id);
    struct Renderer final : DeviceRenderer {
        std::atomic<int> cycles{0};
        std::thread::id thread;
        void renderCycle(const AudioTimeStamp&, uint32_t, float* const*, uint32_t) override {
            thread = std::this_thread::get_id();
            cycles.fetch_add(1);
        }
    } r;
    stream->start(r, nullptr);
    s.startRenderThread(128);
    while (r.cycles.load() < 10)
        std::this_thread::yield();
    stream->stop();
    int after = r.cycles.load();
    EXPECT_NE(r.thread, std::this_thread::get_id());
    EXPECT_EQ(r.thread, s.renderThreadID());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(r.cycles.load(), after);
    EXPECT_EQ(s.nextSampleTime(), 128.0 * after);
}

} // namespace
} // namespace tn
