// Cost of one render cycle of the bundled instrument out of process (the shared-memory round
// trip to the helper included) against the same instrument in process, at 64, 256 and 1024
// frames. Both play the same held chord. Prints one line per size and the ratio. Wall-clock
// time: the out-of-process cost is mostly waiting for the other process. --quick: a few
// cycles only (checks that it runs).
#include "platform/bridge/bridge.h"
#include "platform/bridge/bridge_audio_unit.h"
#include "platform/lv2/lv2_audio_unit.h"
#include "platform/lv2/lv2_component_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tn;

constexpr const char* kSynthURI = "http://vask.example.org/plugins/nimo-synth";
constexpr double kRate = 48000;

std::shared_ptr<AudioUnit> load(Lv2ComponentManager& manager, bool outOfProcess) {
    const ComponentDescription* description = nullptr;
    for (const auto& p : manager.plugins())
        if (p.uri == kSynthURI)
            description = &p.info.description;
    if (!description)
        return nullptr;
    std::promise<std::shared_ptr<AudioUnit>> promise;
    auto future = promise.get_future();
    manager.instantiate(*description, outOfProcess, kRate,
                        [&promise](std::shared_ptr<AudioUnit> unit, std::optional<std::string> error) {
                            if (!unit)
                                std::fprintf(stderr, "load failed: %s\n", error.value_or("?").c_str());
                            promise.set_value(std::move(unit));
                        });
    return future.get();
}

struct Timing {
    double median = 0; // seconds per cycle
    double worst = 0;
    uint64_t failed = 0;
};

Timing measure(AudioUnit& unit, uint32_t frames, int cycles) {
    std::vector<float> left(frames), right(frames);
    float* outputs[] = {left.data(), right.data()};
    MIDIEventSink* sink = unit.scheduleMIDIEventBlock();
    for (uint8_t note : {48, 55, 60, 64, 67, 72}) {
        const uint8_t on[] = {0x90, note, 100};
        sink->scheduleMIDIEvent(kImmediateEventTime, 0, 3, on);
    }
    AudioTimeStamp ts;
    ts.flags = AudioTimeStamp::kSampleTimeValid;
    for (int i = 0; i < 50; ++i)
        unit.render(ts, frames, outputs); // warm up
    std::vector<double> times(static_cast<size_t>(cycles));
    Timing t;
    for (int i = 0; i < cycles; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (unit.render(ts, frames, outputs) != kNoErr)
            ++t.failed;
        times[static_cast<size_t>(i)] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ts.sampleTime += frames;
    }
    std::sort(times.begin(), times.end());
    t.median = times[times.size() / 2];
    t.worst = times.back();
    return t;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    Lv2ComponentManager manager(std::string(), nullptr);
    installBridge(manager);
    auto local = load(manager, false);
    auto remote = load(manager, true);
    if (!local || !remote)
        return 1;
    std::printf("Nimo Synth, six held notes, %g Hz; median (worst) per cycle\n", kRate);
    std::printf("%6s  %22s  %22s  %8s  %6s\n", "frames", "in process", "out of process", "ratio", "missed");
    for (uint32_t frames : {64u, 256u, 1024u}) {
        const int cycles = static_cast<int>((quick ? 0.2 : 20) * kRate / frames); // seconds of audio each
        const Timing in = measure(*local, frames, cycles);
        const Timing out = measure(*remote, frames, cycles);
        std::printf("%6u  %10.1f us (%6.1f)  %10.1f us (%6.1f)  %7.2fx  %6llu\n", frames, in.median * 1e6,
                    in.worst * 1e6, out.median * 1e6, out.worst * 1e6, out.median / in.median,
                    static_cast<unsigned long long>(out.failed));
    }
    return 0;
}
