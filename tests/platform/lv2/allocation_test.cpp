// The render thread allocates nothing while the bundled instrument plays through the engine,
// its arpeggiator follows the transport, a level meter taps its output and its state is saved
// from another thread.
#include "lv2_test_support.h"
#include "platform/engine/engine.h"
#include "platform/engine/offline_device.h"
#include "platform/sim/manual_clock.h"
#include "support/alloc_counter.h"
#include "transport/transport_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tn::testing {
namespace {

using tn::test::AllocCounter;

// Counting covers everything the render thread does between the engine's pre- and post-render
// notifications, the instrument's render included.
OSStatus countAroundRender(void* context, uint32_t flags, const AudioTimeStamp&, uint32_t, uint32_t) {
    auto* cycles = static_cast<std::atomic<uint64_t>*>(context);
    if (flags & kRenderPreRender)
        AllocCounter::startCountingThisThread();
    if (flags & kRenderPostRender) {
        AllocCounter::stopCountingThisThread();
        cycles->fetch_add(1, std::memory_order_relaxed);
    }
    return kNoErr;
}

TEST(Lv2Allocation, RenderAllocatesNothingWhilePlayingAndSavingState) {
    // In sanitiser builds the counter is off; the concurrency of state saves and rendering is
    // still exercised (the thread sanitiser watches it).
    Lv2ComponentManager manager(TN_TEST_BUNDLED_LV2_DIR);
    auto unit = load(manager, kSynthURI);
    ASSERT_TRUE(unit);
    setControl(*unit, "arpeggiator", 1);

    ManualClock clock;
    OfflineAudioHardware hardware(OfflineAudioHardware::Settings{48000, 2, 256, 0});
    AudioEngine engine(hardware, clock);
    engine.outputUnit()->setCurrentDevice(OfflineAudioHardware::kDevice);
    unit->setMaximumFramesToRender(4096);
    ASSERT_TRUE(unit->setOutputFormat({48000, 2}));
    auto node = std::make_shared<AudioUnitNode>(unit);
    auto gain = std::make_shared<EQNode>(1);
    engine.attach(node);
    engine.attach(gain);
    engine.connect(node, gain, AudioFormat{48000, 2});
    engine.connect(gain, engine.mainMixer(), AudioFormat{48000, 2});

    MemoryPreferences prefs;
    MemoryLog log;
    auto transport = std::make_shared<TransportClock>(prefs, clock, log);
    transport->syncEnabled = true;
    transport->start(engine.outputUnit(), 48000);
    transport->connect(*unit);
    std::atomic<uint64_t> cycles{0};
    ASSERT_EQ(engine.outputUnit()->addRenderNotify(&countAroundRender, &cycles), kNoErr);
    // A level meter as the host installs it: the render side writes the tap's ring and wakes the
    // tap thread every second 1024-frame block.
    std::atomic<int> meterBlocks{0};
    std::atomic<float> meterPeak{0};
    ASSERT_TRUE(engine.installTap(gain, 0, 1024, [&](const AudioBufferView& b, const AudioTimeStamp&) {
        float peak = 0;
        for (uint32_t c = 0; c < b.channels; ++c)
            for (uint32_t i = 0; i < b.frames; ++i)
                peak = std::max(peak, std::fabs(b.data[c][i]));
        meterPeak = std::max(meterPeak.load(), peak);
        ++meterBlocks;
    }));

    engine.prepare();
    AllocCounter::reset();
    ASSERT_EQ(engine.start(), "");
    transport->play();

    // The main side: notes (arpeggiated and, after the switch, played directly), controller
    // changes and state saves, while the offline device renders as fast as it can.
    // At least 800 ms and a dozen saves: on a loaded machine a save takes longer than the
    // render side needs to show an allocation, so the count of saves, not the time, ends the run
    // (within a generous limit).
    int saves = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto enough = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return (elapsed >= std::chrono::milliseconds(800) && saves > 12) || elapsed >= std::chrono::seconds(20);
    };
    for (int i = 0; !enough(); ++i) {
        const uint8_t note = static_cast<uint8_t>(48 + i % 24);
        sendMIDI(*unit, {0x90, note, 100});
        if (i % 3 == 0)
            sendMIDI(*unit, {0x80, static_cast<uint8_t>(48 + (i + 12) % 24), 0});
        if (i % 7 == 0)
            sendMIDI(*unit, {0xE0, static_cast<uint8_t>(i % 128), 0x40});
        if (i == 200)
            setControl(*unit, "arpeggiator", 0);
        if (i % 5 == 0 && unit->fullStateForDocument())
            ++saves;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    engine.stop();
    transport->detach();
    engine.outputUnit()->removeRenderNotify(&countAroundRender, &cycles);

    EXPECT_GT(cycles.load(), 100u);
    EXPECT_GT(saves, 10);
    EXPECT_GT(unit->positionsSent(), 0u);
    EXPECT_GT(meterBlocks.load(), 10) << "the meter ran";
    EXPECT_GT(meterPeak.load(), 0.0f) << "and saw the notes";
    if (AllocCounter::available()) {
        EXPECT_EQ(AllocCounter::count(), 0u) << "allocations or frees on the render thread";
    }
}

} // namespace
} // namespace tn::testing
