// Slot level meters: the level tap on the slot's gain node and the 15 Hz display tick (main
// thread). While the tick runs it hands the tap its blocks itself, at the start of every tick
// (the engine's taps are polled: the tap thread stays asleep); while it rests the engine's tap
// thread does. They meet only in `peaks` and `metersResting`, under `lock`. The tick stops once
// every meter rests at zero and nothing audible came in; the tap posts its restart with the
// first block that would show.
#include "host/manager.h"

#include <algorithm>
#include <cmath>

namespace tn {
namespace {

constexpr uint32_t kTapFrames = 1024;
constexpr float kClipThreshold = 0.98f; // linear peak
constexpr double kClipHold = 1.5;       // seconds
constexpr double kFloor = 0.000001;     // linear, keeps log10 finite
constexpr double kRangeDb = 60;
constexpr float kFallPerTick = 0.08f;
constexpr float kPublishThreshold = 0.01f;
// A float peak of 0.001 lands a few 1e-10 above the -60 dB floor; that is silence on screen.
constexpr double kTargetSnap = 1e-6;
constexpr double kTickPeriod = 1.0 / 15.0; // seconds

double levelOf(float peak) {
    double target = (20.0 * std::log10(std::max(static_cast<double>(peak), kFloor)) + kRangeDb) / kRangeDb;
    target = std::clamp(target, 0.0, 1.0);
    return target < kTargetSnap ? 0 : target;
}

// A peak above this would move a meter that rests at zero.
const float kAudiblePeak =
    static_cast<float>(std::pow(10.0, (kPublishThreshold * kRangeDb - kRangeDb) / 20.0));

float blockPeak(const AudioBufferView& buffer) {
    float peak = 0;
    auto scan = [&peak](const float* samples, size_t count) {
        if (!samples)
            return;
        for (size_t i = 0; i < count; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
    };
    if (buffer.interleaved) {
        scan(buffer.data[0], size_t{buffer.frames} * buffer.channels);
    } else {
        for (uint32_t c = 0; c < buffer.channels; ++c)
            scan(buffer.data[c], buffer.frames);
    }
    return peak;
}

} // namespace

void TembraManager::installMeter(const std::shared_ptr<AudioNode>& node, int slot) {
    if (!engine_ || !node)
        return;
    std::weak_ptr<TembraManager> weak = weak_from_this();
    // Engine tap thread, or the main thread in a meter tick.
    engine_->installTap(
        node, 0, kTapFrames, [weak, slot](const AudioBufferView& buffer, const AudioTimeStamp&) {
            auto self = weak.lock();
            if (!self || !buffer.data || (buffer.interleaved && buffer.channels > 0 && !buffer.data[0]))
                return;
            const float peak = blockPeak(buffer);
            std::lock_guard g(self->lock_);
            if (slot < 0 || static_cast<size_t>(slot) >= self->peaks_.size())
                return;
            float& stored = self->peaks_[static_cast<size_t>(slot)];
            if (stored < peak)
                stored = peak;
            if (self->metersResting_ && peak > kAudiblePeak) {
                self->metersResting_ = false;
                self->services_.queue.post([weak] {
                    if (auto me = weak.lock())
                        me->startMeterTimer();
                });
            }
        });
}

// The next tick lands on the grid of the first one, so a restarted timer keeps the phase the
// meters had (the fall per tick stays the same wherever the timer stopped).
void TembraManager::startMeterTimer() {
    if (!isRunning || meterTimer_)
        return;
    {
        std::lock_guard g(lock_);
        metersResting_ = false;
    }
    std::weak_ptr<TembraManager> weak = weak_from_this();
    const double now = services_.clock.uptime();
    const double due = meterOrigin_ + std::ceil((now - meterOrigin_) / kTickPeriod - 1e-9) * kTickPeriod;
    followMeterTick(true);
    if (due - now < 1e-9) {
        meterTimer_ = services_.queue.repeat(kTickPeriod, [weak] {
            if (auto self = weak.lock())
                self->meterTick();
        });
        return;
    }
    meterTimer_ = services_.queue.postAfter(due - now, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->meterTimer_ = self->services_.queue.repeat(kTickPeriod, [weak] {
            if (auto me = weak.lock())
                me->meterTick();
        });
        self->meterTick();
    });
}

void TembraManager::stopMeterTimer() {
    if (meterTimer_) {
        meterTimer_->cancel();
        meterTimer_.reset();
    }
    followMeterTick(false);
    std::lock_guard g(lock_);
    metersResting_ = false;
}

// The MIDI lights, the level taps and the load monitor go by the tick while it runs: one
// wake-up instead of four kinds. The load tick keeps its 0.25 s grid and runs at the meter tick
// nearest to each point of it (the later of two as near).
void TembraManager::followMeterTick(bool on) {
    lightsFollowMeter(on);
    if (engine_)
        engine_->pollTaps(on);
    loadMonitor->shareTick(on);
}

void TembraManager::meterTick() {
    updateMeters();
    loadMonitor->tickIfDue(kTickPeriod * 0.45); // under half a tick: one meter tick per grid point
}

void TembraManager::checkUnits() {
    auto list = slots.get();
    for (const auto& slot : list) {
        if (!slot->unit)
            continue;
        AudioUnit& unit = slot->unit->audioUnit();
        if (unit.hasFailed()) {
            slotUnitFailed(*slot, unit.failureMessage());
            continue;
        }
        // Cycles an out-of-process plug-in missed were silence: they count as dropouts.
        const uint64_t missed = unit.missedCycles();
        if (missed > slot->missedCyclesSeen)
            loadMonitor->addOverloads(static_cast<int64_t>(missed - slot->missedCyclesSeen));
        slot->missedCyclesSeen = missed;
    }
}

void TembraManager::updateMeters() {
    if (meterTimer_ && engine_)
        engine_->deliverTapBlocks();
    decltype(peaks_) copied;
    {
        std::lock_guard g(lock_);
        copied = peaks_;
        peaks_.fill(0);
    }
    const double now = services_.clock.uptime();
    if (meterTimer_)
        tickLights(now);
    bool resting = true;
    auto list = slots.get();
    for (const auto& slot : list) {
        if (!slot->unit)
            continue;
        if (slot->id < 0 || static_cast<size_t>(slot->id) >= copied.size())
            continue;
        const float p = copied[static_cast<size_t>(slot->id)];
        MeterState& meter = *slot->meter;

        if (p >= kClipThreshold) {
            meter.clipUntil = now + kClipHold;
            if (!meter.clipping)
                meter.clipping = true;
        } else if (meter.clipping && now > meter.clipUntil) {
            meter.clipping = false;
        }

        const double target = levelOf(p);
        const float level = meter.level;
        const float shown = std::max(static_cast<float>(target), level - kFallPerTick);
        if (std::fabs(shown - level) > kPublishThreshold)
            meter.level = shown;
        if (meter.level.get() > 0 || meter.clipping.get())
            resting = false;
    }
    if (!resting || !meterTimer_)
        return;
    {
        // A block that came in since the copy above keeps the timer going.
        std::lock_guard g(lock_);
        for (float p : peaks_)
            if (p > kAudiblePeak)
                return;
        metersResting_ = true;
    }
    meterTimer_->cancel();
    meterTimer_.reset();
    // After the resting mark: a block the tap thread is handed now restarts the tick.
    followMeterTick(false);
}

} // namespace tn
