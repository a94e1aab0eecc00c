// Node taps: blocks on the tap thread, every sample once and in order, while the graph changes.
#include "engine_fixture.h"
#include "support/wake_ups.h"
#include "platform/engine/tap_ring.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tn::enginetest {
namespace {

// Collects what a tap delivers (tap thread) for the test thread.
struct TapLog {
    mutable std::mutex mutex;
    std::vector<float> left, right;
    std::vector<uint32_t> blockFrames;
    std::vector<double> sampleTimes;
    std::vector<double> rates;
    bool offMainThread = true;
    size_t onMainThread = 0; // frames
    std::thread::id mainThread = std::this_thread::get_id();

    TapBlock block() {
        return [this](const AudioBufferView& b, const AudioTimeStamp& when) {
            std::lock_guard g(mutex);
            if (std::this_thread::get_id() == mainThread) {
                offMainThread = false;
                onMainThread += b.frames;
            }
            EXPECT_FALSE(b.interleaved);
            EXPECT_EQ(b.channels, 2u);
            left.insert(left.end(), b.data[0], b.data[0] + b.frames);
            right.insert(right.end(), b.data[1], b.data[1] + b.frames);
            blockFrames.push_back(b.frames);
            sampleTimes.push_back(when.sampleTime);
            rates.push_back(b.sampleRate);
        };
    }
    size_t frames() const {
        std::lock_guard g(mutex);
        return left.size();
    }
};

OSStatus quietNotify(void*, uint32_t, const AudioTimeStamp&, uint32_t, uint32_t) {
    return kNoErr;
}

class EngineTap : public EngineFixture {};

TEST_F(EngineTap, EverySampleArrivesOnceAndInOrderWhileTheGraphChanges) {
    SimSignalUnit::Options ramp;
    ramp.signal = SimSignalUnit::Signal::ramp;
    ramp.levels = {0.0f, 0.5f};
    ramp.maximumFrames = 1024;
    Chain tapped = addChain(ramp);
    TapLog log;
    ASSERT_TRUE(engine->installTap(tapped.gain, 0, 1000, log.block()));
    SimDeviceStream& stream = startStream();

    Chain extra;
    TapLog sumLog;
    int notifyContext = 0;
    const uint32_t sizes[] = {256, 100, 1000, 4500, 17, 512};
    uint64_t total = 0;
    for (int i = 0; i < 240; ++i) {
        uint32_t frames = sizes[i % 6];
        ASSERT_TRUE(stream.cycle(frames));
        total += frames;
        switch (i % 8) { // a different change after every cycle
        case 0:
            extra = addChain(SimSignalUnit::Options{});
            break;
        case 1:
            engine->installTap(sum, 0, 333, sumLog.block());
            break;
        case 2:
            engine->outputUnit()->addRenderNotify(&quietNotify, &notifyContext);
            break;
        case 3:
            engine->mainMixerNode().setOutputVolume(i % 16 < 8 ? 0.3f : 1.0f);
            extra.gain->setGlobalGain(-12);
            break;
        case 4:
            engine->removeTap(sum, 0);
            break;
        case 5:
            engine->outputUnit()->removeRenderNotify(&quietNotify, &notifyContext);
            break;
        case 6:
            engine->disconnectNodeOutput(extra.gain);
            break;
        case 7:
            engine->detach(extra.node);
            engine->detach(extra.gain);
            break;
        }
        if (i % 10 == 9) {
            ASSERT_TRUE(engine->flushTaps());
        }
    }
    ASSERT_TRUE(engine->flushTaps());
    EXPECT_EQ(engine->tapDroppedFrames(tapped.gain, 0), 0u);

    std::lock_guard g(log.mutex);
    EXPECT_TRUE(log.offMainThread);
    ASSERT_EQ(log.left.size(), total / 1000 * 1000) << "every complete block, nothing more";
    for (size_t k = 0; k < log.left.size(); ++k) {
        ASSERT_EQ(log.left[k], static_cast<float>(k)) << "frame " << k;
        ASSERT_EQ(log.right[k], 0.5f + static_cast<float>(k)) << "frame " << k;
    }
    for (size_t b = 0; b < log.blockFrames.size(); ++b) {
        EXPECT_EQ(log.blockFrames[b], 1000u);
        EXPECT_EQ(log.sampleTimes[b], 1000.0 * b);
        EXPECT_EQ(log.rates[b], 48000);
    }
}

TEST_F(EngineTap, TheTapSeesTheNodesOutputWithItsGain) {
    Chain a = addChain(SimSignalUnit::Options{}); // 0.5 on both sides
    Chain b = addChain(SimSignalUnit::Options{});
    a.gain->setGlobalGain(-96);
    sum->setOutputVolume(0.5f);
    engine->mainMixerNode().setOutputVolume(0.1f); // after the sum mixer: not in its tap
    TapLog gainLog, sumLog;
    ASSERT_TRUE(engine->installTap(a.gain, 0, 64, gainLog.block()));
    ASSERT_TRUE(engine->installTap(sum, 0, 64, sumLog.block()));
    SimDeviceStream& stream = startStream();
    ASSERT_TRUE(stream.cycle(64));
    ASSERT_TRUE(engine->flushTaps());
    ASSERT_EQ(gainLog.frames(), 64u);
    ASSERT_EQ(sumLog.frames(), 64u);
    EXPECT_EQ(gainLog.left[10], 0.0f);
    EXPECT_FLOAT_EQ(sumLog.left[10], 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(stream.output(0)[10], 0.5f * 0.5f * 0.1f);
}

TEST_F(EngineTap, ANodeTheOutputDoesNotReachDeliversNothing) {
    Chain a = addChain(SimSignalUnit::Options{});
    engine->disconnectNodeOutput(a.gain);
    TapLog log;
    ASSERT_TRUE(engine->installTap(a.gain, 0, 64, log.block()));
    SimDeviceStream& stream = startStream();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(stream.cycle(64));
    ASSERT_TRUE(engine->flushTaps());
    EXPECT_EQ(log.frames(), 0u);
}

TEST_F(EngineTap, AnEmptyMixerInTheGraphDeliversSilence) {
    TapLog log;
    ASSERT_TRUE(engine->installTap(sum, 0, 64, log.block()));
    SimDeviceStream& stream = startStream();
    ASSERT_TRUE(stream.cycle(64));
    ASSERT_TRUE(engine->flushTaps());
    ASSERT_EQ(log.frames(), 64u);
    EXPECT_EQ(log.left[0], 0.0f);
}

TEST_F(EngineTap, OneTapPerNodeOnBusZeroOfAnAttachedNode) {
    Chain a = addChain(SimSignalUnit::Options{});
    TapLog log;
    auto loose = std::make_shared<EQNode>();
    EXPECT_FALSE(engine->installTap(a.gain, 1, 64, log.block()));
    EXPECT_FALSE(engine->installTap(loose, 0, 64, log.block()));
    EXPECT_FALSE(engine->installTap(a.gain, 0, 64, nullptr));
    EXPECT_TRUE(engine->installTap(a.gain, 0, 64, log.block()));
    EXPECT_FALSE(engine->installTap(a.gain, 0, 64, log.block()));
    engine->removeTap(a.gain, 0);
    EXPECT_TRUE(engine->installTap(a.gain, 0, 64, log.block())) << "a removed tap can be installed again";
}

TEST_F(EngineTap, ARemovedTapsBlockIsNotCalledAgain) {
    Chain a = addChain(SimSignalUnit::Options{});
    TapLog log;
    ASSERT_TRUE(engine->installTap(a.gain, 0, 64, log.block()));
    SimDeviceStream& stream = startStream();
    stream.startRenderThread(64);
    while (log.frames() < 640)
        std::this_thread::yield();
    engine->removeTap(a.gain, 0);
    size_t after = log.frames();
    for (int i = 0; i < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    EXPECT_EQ(log.frames(), after);
    engine->stop();
}

TEST_F(EngineTap, DetachingATappedNodeEndsItsTap) {
    Chain a = addChain(SimSignalUnit::Options{});
    TapLog log;
    ASSERT_TRUE(engine->installTap(a.gain, 0, 64, log.block()));
    SimDeviceStream& stream = startStream();
    ASSERT_TRUE(stream.cycle(64));
    ASSERT_TRUE(engine->flushTaps());
    engine->detach(a.gain);
    ASSERT_TRUE(stream.cycle(64));
    ASSERT_TRUE(engine->flushTaps());
    EXPECT_EQ(log.frames(), 64u);
}

TEST_F(EngineTap, ATapThatFallsBehindLosesBlocksButNeverStallsTheRender) {
    Chain a = addChain(SimSignalUnit::Options{});
    std::mutex gate;
    std::unique_lock hold(gate); // the tap's block waits here
    std::atomic<int> calls{0};
    ASSERT_TRUE(engine->installTap(a.gain, 0, 1024, [&](const AudioBufferView&, const AudioTimeStamp&) {
        ++calls;
        std::lock_guard g(gate);
    }));
    SimDeviceStream& stream = startStream();
    ASSERT_TRUE(stream.cycle(engine::tapWakeFrames(1024, engine->sampleRate()))); // a wake-up's worth
    while (calls.load() == 0)
        std::this_thread::yield(); // the block now blocks
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(stream.cycle(1024)); // far more than the ring holds
    EXPECT_GT(engine->tapDroppedFrames(a.gain, 0), 0u);
    hold.unlock();
    EXPECT_TRUE(engine->flushTaps());
}

// How often the thread named `name` of this process has gone to sleep so far; -1 when there is
// no such thread.
long sleepsOfThread(const std::string& name) {
    return testing::sleepsSoFar(getpid(), name);
}

// Flushes the taps and waits out the post the flush leaves behind: the tap thread's sleeps so far.
long sleepsAfterFlush(AudioEngine& engine) {
    EXPECT_TRUE(engine.flushTaps());
    return testing::sleepsOnceStill("tn-taps");
}

TEST_F(EngineTap, TheTapThreadSleepsUntilTheRenderSideCompletesItsBlocks) {
    Chain a = addChain(SimSignalUnit::Options{});
    TapLog log;
    ASSERT_TRUE(engine->installTap(a.gain, 0, 1024, log.block()));
    SimDeviceStream& stream = startStream();
    const long before = sleepsAfterFlush(*engine);
    ASSERT_GE(before, 0) << "the tap thread names itself";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sleepsOfThread("tn-taps"), before) << "no wake-up without audio";

    // One wake-up carries the blocks of up to 50 ms: two 1024-frame blocks at 48 kHz.
    const double rate = engine->sampleRate();
    const uint32_t batch = engine::tapWakeFrames(1024, rate);
    ASSERT_EQ(rate, 48000.0);
    ASSERT_EQ(batch, 2048u);
    for (uint32_t written = 0; written + 256 < batch; written += 256)
        ASSERT_TRUE(stream.cycle(256)); // a complete block, and a partial one
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(log.frames(), 0u);
    EXPECT_EQ(sleepsOfThread("tn-taps"), before) << "blocks short of a wake-up's worth wait";

    ASSERT_TRUE(stream.cycle(256)); // both blocks are complete: delivered without a flush
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (log.frames() < batch && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(log.frames(), batch);
}

// Digital silence does not wake the tap thread: it waits for the first sound, or for half the
// ring, and then arrives with it, every block once and in order.
TEST_F(EngineTap, SilenceWaitsForSoundOrHalfTheRingAndThenArrivesInOrder) {
    Chain a = addChain(SimSignalUnit::Options{}); // a constant 0.5
    a.gain->setGlobalGain(-96);                   // heard through a closed gain: silence
    TapLog log;
    ASSERT_TRUE(engine->installTap(a.gain, 0, 1024, log.block()));
    SimDeviceStream& stream = startStream();
    const long before = sleepsAfterFlush(*engine);
    const uint32_t batch = engine::tapWakeFrames(1024, engine->sampleRate());
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(stream.cycle(batch));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(sleepsOfThread("tn-taps"), before) << "silence alone wakes nothing";
    EXPECT_EQ(log.frames(), 0u);

    auto waitForFrames = [&](size_t frames) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (log.frames() < frames && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return log.frames();
    };
    a.gain->setGlobalGain(0);
    ASSERT_TRUE(stream.cycle(batch)); // sound: the next wake-up, without a flush
    ASSERT_EQ(waitForFrames(5 * batch), 5 * batch);
    {
        std::lock_guard g(log.mutex);
        EXPECT_EQ(log.left[4 * batch - 1], 0.0f);
        EXPECT_EQ(log.left[4 * batch], 0.5f);
        for (size_t i = 1; i < log.sampleTimes.size(); ++i)
            EXPECT_EQ(log.sampleTimes[i], log.sampleTimes[i - 1] + 1024) << "block " << i;
    }

    // Silence that goes on is handed on once half the smallest ring has waited.
    a.gain->setGlobalGain(-96);
    const size_t heard = log.frames();
    for (uint32_t held = 0; held < engine::kTapWakeMostFrames + batch; held += batch)
        ASSERT_TRUE(stream.cycle(batch));
    EXPECT_GE(waitForFrames(heard + engine::kTapWakeMostFrames), heard + engine::kTapWakeMostFrames);
}

// A reader that polls (the level meter's tick) takes the blocks on its own thread and the tap
// thread sleeps; once the polling ends the tap thread hands on what waited, and the render side
// wakes it again as before.
TEST_F(EngineTap, WhilePolledTheCallerTakesTheBlocksAndTheTapThreadSleeps) {
    Chain a = addChain(SimSignalUnit::Options{}); // a constant 0.5
    TapLog log;
    ASSERT_TRUE(engine->installTap(a.gain, 0, 1024, log.block()));
    SimDeviceStream& stream = startStream();
    const long before = sleepsAfterFlush(*engine);
    const uint32_t batch = engine::tapWakeFrames(1024, engine->sampleRate());
    auto waitForFrames = [&](size_t frames) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (log.frames() < frames && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return log.frames();
    };

    engine->pollTaps(true);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(stream.cycle(batch));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(log.frames(), 0u);
    EXPECT_EQ(sleepsOfThread("tn-taps"), before) << "no wake-up while polled";
    engine->deliverTapBlocks();
    EXPECT_EQ(log.frames(), 3 * batch);
    ASSERT_TRUE(stream.cycle(512));
    engine->deliverTapBlocks(); // half a block: nothing yet
    EXPECT_EQ(log.frames(), 3 * batch);
    ASSERT_TRUE(stream.cycle(batch));

    engine->pollTaps(false); // what waited goes to the tap thread, without a flush
    EXPECT_EQ(waitForFrames(4 * batch), 4 * batch);
    ASSERT_TRUE(stream.cycle(batch)); // and the render side posts it again
    EXPECT_EQ(waitForFrames(5 * batch), 5 * batch);
    std::lock_guard g(log.mutex);
    EXPECT_EQ(log.onMainThread, 3 * batch);
    for (size_t i = 1; i < log.sampleTimes.size(); ++i)
        EXPECT_EQ(log.sampleTimes[i], log.sampleTimes[i - 1] + 1024) << "block " << i;
}

TEST(TapWakeFrames, AWholeNumberOfBlocksThatLastsAtMostFiftyMillisecondsAndAtLeastOneBlock) {
    struct Case {
        uint32_t block;
        double rate;
        uint32_t frames;
    };
    const Case cases[] = {
        {1024, 48000, 2048}, {1024, 44100, 2048}, {1024, 96000, 4096}, {1024, 192000, 9216},
        {1024, 768000, 16384}, // at most half the smallest ring
        {1024, 16000, 1024}, // one block lasts longer than the interval: still one
        {4096, 48000, 4096}, {64, 48000, 2368}, {1024, 0, 1024},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::tapWakeFrames(c.block, c.rate), c.frames) << c.block << " frames at " << c.rate;
}

} // namespace
} // namespace tn::enginetest
