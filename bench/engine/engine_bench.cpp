// Cost of one 256-frame stereo cycle of the graph around a unit — gain node with the level tap,
// sum mixer, main mixer with its volume, two render notifications — as a ratio to a plain copy
// of the same audio into the device buffers, both measured in the same run.
//
// The unit's own render is left out (its output stays in its buffers from the first call), so
// the number is the engine's work alone; a tap thread consumes the tap's blocks meanwhile.
//
// Usage: engine_bench [--quick]. Exit status 1 when a full run is above the target.
#include "platform/engine/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace tn {
namespace {

constexpr uint32_t kFrames = 256;
constexpr double kRate = 48000;
constexpr double kTarget = 3.0;

// Fills its buffers once; later renders leave them as they are.
class PrefilledUnit final : public AudioUnit {
public:
    uint32_t outputBusCount() const override { return 1; }
    uint32_t outputChannelCount() const override { return 2; }
    double sampleRate() const override { return kRate; }
    bool setOutputFormat(const AudioFormat&) override { return true; }
    void setMaximumFramesToRender(uint32_t) override {}
    uint32_t maximumFramesToRender() const override { return 4096; }
    std::optional<PlistDict> fullStateForDocument() override { return std::nullopt; }
    bool setFullStateForDocument(const PlistDict&) override { return false; }
    void setMusicalContextBlock(MusicalContextBlock) override {}
    void setTransportStateBlock(TransportStateBlock) override {}
    MIDIEventSink* scheduleMIDIEventBlock() override { return nullptr; }
    OSStatus render(const AudioTimeStamp&, uint32_t frames, float* const* outputs) override {
        if (filled_ != outputs[0]) {
            for (uint32_t i = 0; i < frames; ++i) {
                outputs[0][i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
                outputs[1][i] = 0.5f * std::cos(0.01f * static_cast<float>(i));
            }
            filled_ = outputs[0];
        }
        return kNoErr;
    }

private:
    float* filled_ = nullptr;
};

// A device whose cycles the benchmark calls directly.
class BenchStream final : public DeviceStream {
public:
    std::string start(DeviceRenderer& renderer, std::function<void()>) override {
        renderer_ = &renderer;
        return {};
    }
    void stop() override { renderer_ = nullptr; }
    double sampleRate() const override { return kRate; }
    uint32_t channelCount() const override { return 2; }
    uint32_t maximumFrames() const override { return 4096; }
    DeviceRenderer* renderer_ = nullptr;
};

class BenchHardware final : public AudioHardware {
public:
    OSStatus deviceList(std::vector<AudioObjectID>& d) override {
        d = {1};
        return kNoErr;
    }
    OSStatus defaultOutputDevice(AudioObjectID& d) override {
        d = 1;
        return kNoErr;
    }
    OSStatus outputStreamConfiguration(AudioObjectID, std::vector<uint32_t>& c) override {
        c = {2};
        return kNoErr;
    }
    OSStatus deviceName(AudioObjectID, std::string& n) override {
        n = "bench";
        return kNoErr;
    }
    OSStatus deviceUID(AudioObjectID, std::string& u) override {
        u = "bench";
        return kNoErr;
    }
    OSStatus nominalSampleRate(AudioObjectID, double& r) override {
        r = kRate;
        return kNoErr;
    }
    OSStatus bufferFrameSize(AudioObjectID, uint32_t& f) override {
        f = kFrames;
        return kNoErr;
    }
    OSStatus setBufferFrameSize(AudioObjectID, uint32_t) override { return kNoErr; }
    OSStatus bufferFrameSizeRange(AudioObjectID, double& a, double& b) override {
        a = 16;
        b = 4096;
        return kNoErr;
    }
    OSStatus addOverloadListener(AudioObjectID, std::function<void()>, uint64_t& t) override {
        t = 1;
        return kNoErr;
    }
    OSStatus removeOverloadListener(AudioObjectID, uint64_t) override { return kNoErr; }
    std::unique_ptr<DeviceStream> openOutputStream(AudioObjectID, std::string&) override {
        auto s = std::make_unique<BenchStream>();
        stream = s.get();
        return s;
    }
    BenchStream* stream = nullptr;
};

class NullQueue final : public MainQueue {
public:
    void post(Task) override {}
    PendingTask postAfter(double, Task) override { return nullptr; }
    PendingTask repeat(double, Task) override { return nullptr; }
    void postBackground(double, Task) override {}
};

// Stand-ins for the transport clock's and the load monitor's notifications: a few relaxed
// atomics each (their real bodies belong to those modules, not to the graph).
struct NotifyState {
    std::atomic<uint64_t> cycles{0};
    std::atomic<double> next{-1};
};
OSStatus transportNotify(void* c, uint32_t flags, const AudioTimeStamp&, uint32_t bus, uint32_t frames) {
    if (bus == 0 && frames && (flags & kRenderPreRender))
        static_cast<NotifyState*>(c)->cycles.fetch_add(1, std::memory_order_relaxed);
    return kNoErr;
}
OSStatus loadNotify(void* c, uint32_t flags, const AudioTimeStamp& ts, uint32_t bus, uint32_t frames) {
    if (bus == 0 && frames && (flags & kRenderPreRender))
        static_cast<NotifyState*>(c)->next.store(ts.sampleTime + frames, std::memory_order_relaxed);
    return kNoErr;
}

// The value below which `fraction` of the samples lie.
// CPU time of the calling thread: rounds where the thread was preempted do not count the gap.
double threadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double percentile(std::vector<double> v, double fraction) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(fraction * static_cast<double>(v.size() - 1))];
}

// The host's graph around one unit, started on a device whose cycles the caller runs.
struct Rig {
    explicit Rig(bool withTap) : engine(hw, queue) {
        engine.outputUnit()->setCurrentDevice(1);
        AudioFormat format{kRate, 2};
        engine.attach(sum);
        engine.connect(sum, engine.mainMixer(), format);
        engine.attach(node);
        engine.attach(gain);
        engine.connect(node, gain, format);
        engine.connect(gain, sum, format);
        gain->setGlobalGain(-3);
        engine.mainMixerNode().setOutputVolume(0.8f);
        if (withTap)
            engine.installTap(gain, 0, 1024, [this](const AudioBufferView& b, const AudioTimeStamp&) {
                float p = 0; // the level meter's work
                for (uint32_t c = 0; c < b.channels; ++c)
                    for (uint32_t i = 0; i < b.frames; ++i)
                        p = std::max(p, std::abs(b.data[c][i]));
                peak.store(p, std::memory_order_relaxed);
            });
        engine.outputUnit()->addRenderNotify(&transportNotify, &transport);
        engine.outputUnit()->addRenderNotify(&loadNotify, &load);
        engine.prepare();
        started = engine.start().empty() && hw.stream && hw.stream->renderer_;
    }
    // Runs `cycles` device cycles; returns the thread's CPU time per cycle in ns.
    double run(int cycles, float* const* out) {
        AudioTimeStamp ts;
        ts.flags = AudioTimeStamp::kSampleTimeValid | AudioTimeStamp::kHostTimeValid;
        double t0 = threadNs();
        for (int i = 0; i < cycles; ++i) {
            ts.sampleTime = sampleTime;
            sampleTime += kFrames;
            hw.stream->renderer_->renderCycle(ts, kFrames, out, 2);
            asm volatile("" : : "r"(out[0]), "r"(out[1]) : "memory");
        }
        return (threadNs() - t0) / cycles;
    }

    BenchHardware hw;
    NullQueue queue;
    AudioEngine engine;
    std::shared_ptr<PrefilledUnit> unit = std::make_shared<PrefilledUnit>();
    std::shared_ptr<AudioUnitNode> node = std::make_shared<AudioUnitNode>(unit);
    std::shared_ptr<EQNode> gain = std::make_shared<EQNode>(1);
    std::shared_ptr<MixerNode> sum = std::make_shared<MixerNode>();
    NotifyState transport, load;
    std::atomic<float> peak{0};
    double sampleTime = 0;
    bool started = false;
};

} // namespace
} // namespace tn

int main(int argc, char** argv) {
    using namespace tn;
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    // Rounds stay well inside the tap's ring (32768 frames); the tap thread drains it between them.
    const int rounds = quick ? 20 : 3001;
    const int cyclesPerRound = 64;

    Rig full(true), untapped(false);
    if (!full.started || !untapped.started) {
        std::fprintf(stderr, "engine did not start\n");
        return 2;
    }
    std::vector<float> outL(kFrames), outR(kFrames);
    float* out[2] = {outL.data(), outR.data()};
    // The copy's source: the same audio the unit produced.
    std::vector<float> srcL(kFrames), srcR(kFrames);
    float* src[2] = {srcL.data(), srcR.data()};
    full.unit->render(AudioTimeStamp{}, kFrames, src);

    std::vector<double> copyNs, fullNs, untappedNs;
    for (int r = 0; r < rounds; ++r) {
        double t0 = threadNs();
        for (int i = 0; i < cyclesPerRound; ++i) {
            std::memcpy(out[0], src[0], kFrames * sizeof(float));
            std::memcpy(out[1], src[1], kFrames * sizeof(float));
            asm volatile("" : : "r"(out[0]), "r"(out[1]) : "memory");
        }
        double copy = (threadNs() - t0) / cyclesPerRound;
        double graph = full.run(cyclesPerRound, out);
        double noTap = untapped.run(cyclesPerRound, out);
        // Pace the rounds like a device would, so the tap thread keeps up.
        full.engine.flushTaps(1.0);
        if (r == 0)
            continue; // warm-up
        copyNs.push_back(copy);
        fullNs.push_back(graph);
        untappedNs.push_back(noTap);
    }
    full.engine.flushTaps(1.0);
    full.engine.stop();
    untapped.engine.stop();

    // Other processes only ever add time, so the lower decile of interleaved rounds estimates
    // the undisturbed cost of each; the median ratio is printed as well.
    double copy = percentile(copyNs, 0.1);
    double graph = percentile(fullNs, 0.1);
    double noTap = percentile(untappedNs, 0.1);
    double ratio = graph / copy;
    double medianRatio = percentile(fullNs, 0.5) / percentile(copyNs, 0.5);
    std::printf("256-frame stereo cycle: plain copy %.1f ns; graph (gain with level tap, sum, main, "
                "2 notifications) %.1f ns; same graph without the tap %.1f ns\n",
                copy, graph, noTap);
    std::printf("ratio %.2f x the copy (target < %.1f); median ratio %.2f; without the tap %.2f%s\n", ratio,
                kTarget, medianRatio, noTap / copy, quick ? " [quick run]" : "");
    std::printf(
        "tap: %llu frames dropped, peak %.3f. The tap hands 2 KB per cycle to the tap thread; when that\n"
        "thread runs in another cache domain the transfer dominates the difference.\n",
        static_cast<unsigned long long>(full.engine.tapDroppedFrames(full.gain, 0)), full.peak.load());
    return !quick && ratio >= kTarget ? 1 : 0;
}
