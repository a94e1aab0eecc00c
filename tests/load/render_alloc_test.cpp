// The load notification runs on the device's render thread: it must not allocate. Counts every
// global operator new in this test executable.
#include "load/load_monitor.h"

#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_audio_hardware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// GCC sees malloc'd memory reach these free() calls through the replaced operators inlined
// into the library's allocators, and reports a mismatch that is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace tn {
namespace {

class NullOutputUnit final : public OutputUnit {
public:
    OSStatus setCurrentDevice(AudioObjectID) override { return kNoErr; }
    AudioObjectID currentDevice() const override { return 0; }
    OSStatus addRenderNotify(RenderNotifyProc, void*) override { return kNoErr; }
    OSStatus removeRenderNotify(RenderNotifyProc, void*) override { return kNoErr; }
};

TEST(LoadRenderSide, TheNotificationDoesNotAllocate) {
    ManualClock clock;
    SimAudioHardware hardware(clock);
    AudioObjectID device = hardware.addDevice({});
    NullOutputUnit unit;
    auto monitor = std::make_shared<LoadMonitor>(hardware, clock, clock);
    monitor->start(&unit, device, 48000);
    RenderStats* stats = monitor->stats();
    AudioTimeStamp stamp;
    stamp.flags = AudioTimeStamp::kSampleTimeValid;

    long before = allocations.load();
    for (int i = 0; i < 1000; ++i) {
        clock.setHostTicks(1'000'000'000 + i * 10'000'000ull);
        LoadMonitor::renderNotify(stats, kRenderPreRender, stamp, 0, 256);
        clock.setHostTicks(1'000'000'000 + i * 10'000'000ull + 1'000'000);
        LoadMonitor::renderNotify(stats, kRenderPostRender, stamp, 0, 256);
        stamp.sampleTime += (i % 100 == 0) ? 512 : 256; // now and then a gap
    }
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_EQ(stats->gaps.load(), 10u);
    EXPECT_GT(stats->peakLoad.load(), 0);
    monitor->stop();
}

} // namespace
} // namespace tn
