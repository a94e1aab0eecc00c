// The transport's render notification and host blocks run on real-time threads: they must not
// allocate. Counts every global operator new in this test executable.
#include "transport/transport_clock.h"

#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_components.h"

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

class NullPreferences final : public Preferences {
public:
    std::optional<PlistValue> object(const std::string& key) const override {
        if (key == "syncEnabled")
            return PlistValue(true);
        return std::nullopt;
    }
    void set(const std::string&, PlistValue) override {}
    void remove(const std::string&) override {}
    bool flush() override { return true; }
};

class NullOutputUnit final : public OutputUnit {
public:
    OSStatus setCurrentDevice(AudioObjectID) override { return kNoErr; }
    AudioObjectID currentDevice() const override { return 0; }
    OSStatus addRenderNotify(RenderNotifyProc, void*) override { return kNoErr; }
    OSStatus removeRenderNotify(RenderNotifyProc, void*) override { return kNoErr; }
};

TEST(TransportRenderSide, NeitherTheNotificationNorTheBlocksAllocate) {
    ManualClock queue;
    NullPreferences prefs;
    MemoryLog log;
    NullOutputUnit unit;
    SimInstrumentUnit plugin;
    auto clock = std::make_shared<TransportClock>(prefs, queue, log);
    clock->start(&unit, 48000);
    clock->connect(plugin);
    MusicalContextBlock musical = plugin.musicalContextBlock();
    TransportStateBlock transport = plugin.transportStateBlock();
    ASSERT_TRUE(musical && transport);
    TransportState* state = &clock->state();
    MusicalContext mc;
    TransportStateInfo ts;
    AudioTimeStamp stamp;

    long renderSide = 0;
    for (int i = 0; i < 1000; ++i) {
        // Main-thread requests between buffers (the play request creates the display timer).
        if (i == 10)
            clock->play();
        if (i == 500)
            clock->setTempo(97);
        if (i == 700)
            clock->stopPlaying();
        if (i == 800)
            clock->play();
        long before = allocations.load();
        TransportClock::renderNotify(state, kRenderPreRender, stamp, 0, 256);
        musical(mc);
        transport(ts);
        TransportClock::renderNotify(state, kRenderPostRender, stamp, 0, 256);
        renderSide += allocations.load() - before;
    }
    EXPECT_EQ(renderSide, 0);
    EXPECT_GT(mc.currentBeatPosition, 0);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
} // namespace tn
