#pragma once
// Device renderers for tests of real device streams, and the analysis of captured audio.
#include "platform/audio.h"
#include "support/alloc_counter.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace tn::testing {

// Renders a sine on every channel and keeps the time stamp and length of its first cycles.
// A test can make one cycle slow on purpose (sleeping on the render thread is what it tests).
class SineRenderer final : public DeviceRenderer {
public:
    static constexpr size_t kKept = 8192;
    struct Cycle {
        double sampleTime;
        uint32_t frames;
        uint32_t channels;
    };

    SineRenderer(double frequency, double sampleRate, float amplitude = 0.5f)
        : step_(2 * M_PI * frequency / sampleRate), amplitude_(amplitude) {}

    void renderCycle(const AudioTimeStamp& ts, uint32_t frames, float* const* outputs,
                     uint32_t channels) override {
        const size_t n = count_.load(std::memory_order_relaxed);
        if (n < kKept) {
            cycles_[n] = {ts.sampleTime, frames, channels};
            count_.store(n + 1, std::memory_order_release);
        }
        for (uint32_t f = 0; f < frames; ++f) {
            const float v = amplitude_ * static_cast<float>(std::sin(phase_));
            phase_ += step_;
            for (uint32_t c = 0; c < channels; ++c)
                outputs[c][f] = v;
        }
        if (const int ms = slowOnce_.exchange(0))
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    size_t cycles() const { return count_.load(std::memory_order_acquire); }
    Cycle cycle(size_t i) const { return cycles_[i]; }
    // The next cycle takes this long.
    void makeNextCycleSlow(int milliseconds) { slowOnce_.store(milliseconds); }

private:
    double step_;
    float amplitude_;
    double phase_ = 0;
    std::array<Cycle, kKept> cycles_{};
    std::atomic<size_t> count_{0};
    std::atomic<int> slowOnce_{0};
};

// Wraps a renderer and counts the allocations and frees of the render thread from its first
// cycle on (the device's own code between our cycles included).
template <class Inner> class AllocationWatch final : public DeviceRenderer {
public:
    template <class... Args> explicit AllocationWatch(Args&&... args) : inner(std::forward<Args>(args)...) {}

    void renderCycle(const AudioTimeStamp& ts, uint32_t frames, float* const* outputs,
                     uint32_t channels) override {
        if (slot_.load(std::memory_order_relaxed) == -2)
            slot_.store(tn::test::AllocCounter::trackThisThread(), std::memory_order_release);
        inner.renderCycle(ts, frames, outputs, channels);
    }
    // Allocations plus frees on the render thread since its first cycle; -1 before that.
    int64_t allocationsAndFrees() const {
        const int slot = slot_.load(std::memory_order_acquire);
        if (slot < 0)
            return -1;
        const auto c = tn::test::AllocCounter::tracked(slot);
        return static_cast<int64_t>(c.allocations + c.frees);
    }

    Inner inner;

private:
    std::atomic<int> slot_{-2};
};

// Root mean square of samples [from, to).
inline double rms(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    if (from >= to)
        return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// The frequency of the strongest periodic component, from upward zero crossings (Hz).
inline double zeroCrossingFrequency(const std::vector<float>& s, double rate, size_t from = 0,
                                    size_t to = SIZE_MAX) {
    to = std::min(to, s.size());
    long first = -1, last = -1, crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (s[i - 1] <= 0 && s[i] > 0) {
            if (first < 0)
                first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++crossings;
        }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * rate / double(last - first);
}

} // namespace tn::testing
