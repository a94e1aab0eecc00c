#include "load/load_monitor.h"

#include <algorithm>
#include <cmath>

namespace tn {

namespace {

constexpr double kTickPeriod = 0.25;          // seconds
constexpr double kWarmUp = 2.0;               // seconds after start without counting dropouts
constexpr double kGapTolerance = 0.5;         // frames
constexpr double kFallOff = 0.7;              // per tick
constexpr double kPublishThreshold = 0.005;   // fraction of buffer time
constexpr double kFallbackSampleRate = 48000; // Hz
constexpr auto kRelaxed = std::memory_order_relaxed;

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

} // namespace

LoadMonitor::LoadMonitor(AudioHardware& hardware, MainQueue& queue, Clock& clock)
    : hardware_(hardware), queue_(queue), clock_(clock) {}

// Owners stop the monitor with the engine, before either goes away. The unit and the hardware may
// already be gone here, so they are not called; a record still attached to a unit is left alive
// rather than freed under a render thread that may still write it.
LoadMonitor::~LoadMonitor() {
    if (timer_)
        timer_->cancel();
    if (outputUnit_)
        (void)stats_.release();
}

void LoadMonitor::start(OutputUnit* unit, AudioObjectID device, double sampleRate) {
    stop();

    stats_ = std::make_unique<RenderStats>();
    stats_->secondsPerTick.store(clock_.secondsPerHostTick(), kRelaxed);
    stats_->sampleRate.store(sampleRate > 0 ? sampleRate : kFallbackSampleRate, kRelaxed);
    stats_->clock = &clock_;

    // On failure no load or gaps are measured; overloads still count.
    if (unit && unit->addRenderNotify(&LoadMonitor::renderNotify, stats_.get()) == kNoErr)
        outputUnit_ = unit;

    device_ = device;
    std::weak_ptr<LoadMonitor> weak = weak_from_this();
    uint64_t token = 0;
    // Delivered on the main queue.
    OSStatus status = hardware_.addOverloadListener(
        device,
        [weak] {
            if (auto self = weak.lock())
                ++self->overloads_;
        },
        token);
    if (status == kNoErr)
        overloadListener_ = token;

    overloads_ = 0;
    lastOverloads_ = 0;
    lastGaps_ = 0;
    dropouts = 0;
    dsp = 0.0;
    startedAt_ = clock_.uptime();
    due_ = startedAt_ + kTickPeriod;
    isActive = true;
    if (!shared_)
        timer_ = queue_.repeat(kTickPeriod, [weak] {
            if (auto self = weak.lock())
                self->ownTick();
        });
}

void LoadMonitor::ownTick() {
    tick();
    // Past the point this tick stood for, even if its timer came a little early or late.
    passPointsUpTo(clock_.uptime() + kTickPeriod / 2);
}

void LoadMonitor::passPointsUpTo(double time) {
    while (due_ <= time)
        due_ += kTickPeriod;
}

void LoadMonitor::shareTick(bool shared) {
    if (shared == shared_)
        return;
    shared_ = shared;
    if (timer_)
        timer_->cancel();
    timer_.reset();
    if (shared || !stats_)
        return;
    runOwnTimer();
}

// The own timer again, from the next grid point on.
void LoadMonitor::runOwnTimer() {
    std::weak_ptr<LoadMonitor> weak = weak_from_this();
    const double now = clock_.uptime();
    passPointsUpTo(now + 1e-9);
    timer_ = queue_.postAfter(due_ - now, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->timer_ = self->queue_.repeat(kTickPeriod, [weak] {
            if (auto me = weak.lock())
                me->ownTick();
        });
        self->ownTick();
    });
}

void LoadMonitor::tickIfDue(double early) {
    if (!shared_ || !stats_)
        return;
    const double now = clock_.uptime();
    if (now < due_ - early)
        return;
    tick();
    passPointsUpTo(now + early);
}

void LoadMonitor::stop() {
    if (timer_)
        timer_->cancel();
    timer_.reset();
    if (outputUnit_ && stats_)
        outputUnit_->removeRenderNotify(&LoadMonitor::renderNotify, stats_.get());
    outputUnit_ = nullptr;
    if (overloadListener_)
        hardware_.removeOverloadListener(device_, *overloadListener_);
    overloadListener_.reset();
    // The notification is gone, so nothing on the render thread can still see the record.
    stats_.reset();
    if (isActive.get())
        isActive = false;
}

void LoadMonitor::tick() {
    if (!stats_)
        return;
    if (beforeTick) {
        beforeTick();
        if (!stats_)
            return; // the check stopped the engine
    }
    double now = clock_.uptime();

    double peak = stats_->peakLoad.exchange(0, kRelaxed);
    // Rise at once, fall by at most 30 % per tick.
    if (dsp.get() > peak)
        peak = std::max(peak, dsp.get() * kFallOff);
    if (std::abs(peak - dsp.get()) > kPublishThreshold)
        dsp = peak;

    uint64_t gaps = stats_->gaps.load(kRelaxed);
    uint64_t newGaps = gaps - lastGaps_;
    int64_t newOverloads = overloads_ - lastOverloads_;
    lastGaps_ = gaps;
    lastOverloads_ = overloads_;

    // The larger of the two, not their sum: one dropout often shows up as both.
    if (now - startedAt_ > kWarmUp) {
        int64_t added = std::max(static_cast<int64_t>(newGaps), newOverloads);
        if (added > 0)
            dropouts = dropouts.get() + added;
    }
}

// Render thread: two clock reads, a little arithmetic, at most one increment. No allocation,
// locks or calls beyond the host clock.
OSStatus LoadMonitor::renderNotify(void* context, uint32_t actionFlags, const AudioTimeStamp& timeStamp,
                                   uint32_t bus, uint32_t frames) {
    if (bus != 0 || frames == 0)
        return kNoErr;
    RenderStats& s = *static_cast<RenderStats*>(context);

    if (actionFlags & kRenderPreRender) {
        s.preTicks.store(s.clock->hostTicks(), kRelaxed);
        if (timeStamp.flags & AudioTimeStamp::kSampleTimeValid) {
            double t = timeStamp.sampleTime;
            double expected = s.nextSampleTime.load(kRelaxed);
            if (expected >= 0 && t - expected > kGapTolerance)
                s.gaps.store(s.gaps.load(kRelaxed) + 1, kRelaxed);
            s.nextSampleTime.store(t + frames, kRelaxed);
        }
    } else if (actionFlags & kRenderPostRender) {
        uint64_t pre = s.preTicks.load(kRelaxed);
        if (pre == 0)
            return kNoErr;
        uint64_t now = s.clock->hostTicks();
        if (now < pre)
            return kNoErr;
        double load = static_cast<double>(now - pre) * s.secondsPerTick.load(kRelaxed) *
                      s.sampleRate.load(kRelaxed) / frames;
        if (load > s.peakLoad.load(kRelaxed))
            s.peakLoad.store(load, kRelaxed);
    }
    return kNoErr;
}

void LoadMonitor::addOverloads(int64_t count) {
    if (isActive && count > 0) overloads_ += count;
}

} // namespace tn
