#pragma once
// DSP load and dropouts of the running engine. Published state, the tick and the overload
// listener belong to the main thread; RenderStats is shared lock-free with the render thread.
#include "core/published.h"
#include "platform/audio.h"
#include "platform/dispatch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tn {

struct RenderStats {
    std::atomic<uint64_t> preTicks{0};
    std::atomic<double> peakLoad{0};
    std::atomic<uint64_t> gaps{0};
    std::atomic<double> nextSampleTime{-1};
    std::atomic<double> secondsPerTick{1e-9};
    std::atomic<double> sampleRate{48000};
    const Clock* clock = nullptr; // host clock read on the render thread
};

class LoadMonitor : public std::enable_shared_from_this<LoadMonitor> {
public:
    LoadMonitor(AudioHardware& hardware, MainQueue& queue, Clock& clock);
    ~LoadMonitor();

    ChangeSignal objectWillChange;
    Published<bool> isActive{objectWillChange, false};
    Published<double> dsp{objectWillChange, 0.0};
    Published<int64_t> dropouts{objectWillChange, 0};

    void start(OutputUnit* outputUnit, AudioObjectID device, double sampleRate);
    void stop();
    void tick();
    // Counts `count` overloads that did not come from the device (a plug-in that missed its
    // cycle and played silence). Main thread.
    void addOverloads(int64_t count);
    // Runs at the start of every tick, before the overloads are counted (the owner's checks
    // that add overloads of their own). Main thread.
    std::function<void()> beforeTick;

    // While a timer of the owner's runs anyway (the level meter's), it may carry the tick: the
    // monitor's own timer rests, and the owner's tick calls tickIfDue, which runs the tick once
    // the next one on the 0.25 s grid from the start is at most `early` seconds ahead. Ending
    // the sharing puts the monitor's own timer back on that grid. Main thread.
    void shareTick(bool shared);
    void tickIfDue(double early);

    RenderStats* stats() const { return stats_.get(); }

    // The load render notification (context = RenderStats*).
    static OSStatus renderNotify(void* context, uint32_t actionFlags, const AudioTimeStamp& timeStamp,
                                 uint32_t bus, uint32_t frames);

private:
    AudioHardware& hardware_;
    MainQueue& queue_;
    Clock& clock_;
    std::unique_ptr<RenderStats> stats_;
    OutputUnit* outputUnit_ = nullptr;
    AudioObjectID device_ = 0;
    std::optional<uint64_t> overloadListener_;
    int64_t overloads_ = 0;
    uint64_t lastGaps_ = 0;
    int64_t lastOverloads_ = 0;
    void ownTick();
    void runOwnTimer();
    void passPointsUpTo(double time); // moves due_ along the grid past `time`
    PendingTask timer_;
    double startedAt_ = 0;
    double due_ = 0; // the next tick on the grid
    bool shared_ = false;
};

} // namespace tn
