// MIDI in to audio out: a JACK MIDI note-on, sent at the first frame of a cycle, to the first
// non-silent frame of the instrument's output as a JACK client of ours records it, for this
// application and for jalv on the same server (dummy driver, 256 frames at 48000 Hz), with the
// bundled instrument. Median, worst and best over the notes, in periods of 256 frames.
//
// Each note starts from silence (the previous one has fully released), so its onset is the
// first sample above a threshold well under the first sample of the instrument's attack.
//
// Usage: latency_bench [notes]   (default 100; the CTest run uses 10)
// Exit status: 0 measured, 1 a host failed or a note never sounded, 77 a prerequisite is missing.
#include "common/hosts.h"
#include "common/jack_rig.h"
#include "support/jack_server.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tn::bench {
namespace {

constexpr float kThreshold = 1e-5f;
constexpr double kSpacingSeconds = 0.5; // note to note: the 0.3 s release has ended well before
constexpr double kHoldSeconds = 0.1;

struct Result {
    std::string host;
    std::vector<double> periods;
    int silentNotes = 0;
};

bool measure(Host& host, int notes, Keys& keys, Ears& ears, Result& result, std::string& error) {
    if (!host.launch(keys, error))
        return false;
    for (int c = 0; c < 2; ++c)
        if (!ears.connect(c, host.outputPorts()[static_cast<size_t>(c)])) {
            error = "cannot connect " + host.outputPorts()[static_cast<size_t>(c)];
            return false;
        }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const uint32_t period = periodOf(keys.client());
    const double rate = rateOf(keys.client());
    // Whole periods apart, so every note-on falls on the first frame of a cycle.
    const auto spacing = static_cast<uint32_t>(std::ceil(kSpacingSeconds * rate / period)) * period;
    const auto hold = static_cast<uint32_t>(kHoldSeconds * rate);
    std::vector<TimedMidi> events;
    for (int i = 0; i < notes; ++i) {
        const uint32_t on = static_cast<uint32_t>(i) * spacing;
        events.push_back({on, 3, {0x90, 69, 100}});
        events.push_back({on + hold, 3, {0x80, 69, 0}});
    }
    ears.record();
    if (!waitFor([&] { return ears.frames() > 0; }, 2)) {
        error = "nothing recorded";
        return false;
    }
    const jack_nframes_t start = keys.lastCycleStart() + 32 * period;
    keys.play(events, start);
    waitFor([&] { return keys.finished(); }, notes * kSpacingSeconds + 10);
    std::this_thread::sleep_for(std::chrono::duration<double>(kSpacingSeconds));
    ears.stopRecording();
    ears.disconnectAll();
    result.host = host.label();
    if (!host.process()->alive()) {
        error = host.label() + " ended during the run:\n" + host.process()->output();
        return false;
    }
    host.quit();

    const auto first = ears.firstFrameTime();
    const auto quiet = static_cast<size_t>(0.05 * rate);
    for (int i = 0; i < notes; ++i) {
        const size_t at = static_cast<jack_nframes_t>(start + static_cast<uint32_t>(i) * spacing - first);
        if (at < quiet || at + spacing > ears.frames()) {
            error = "the recording does not cover note " + std::to_string(i);
            return false;
        }
        if (ears.peak(at - quiet, at) > kThreshold) {
            ++result.silentNotes; // still sounding from before: no clean onset
            continue;
        }
        auto onset = ears.firstAbove(kThreshold, at, at + spacing);
        if (!onset) {
            error = host.label() + ": note " + std::to_string(i) + " never sounded";
            return false;
        }
        result.periods.push_back(static_cast<double>(*onset - at) / period);
    }
    if (result.periods.empty()) {
        error = host.label() + ": no note started from silence";
        return false;
    }
    return true;
}

void print(const Result& r, double periodMs) {
    std::vector<double> sorted = r.periods;
    std::sort(sorted.begin(), sorted.end());
    const double med = median(sorted), bad = worst(sorted), best = sorted.front();
    std::printf("%-12s %5zu %8.2f (%5.2f ms) %8.2f (%5.2f ms) %8.2f (%5.2f ms)\n", r.host.c_str(),
                r.periods.size(), med, med * periodMs, bad, bad * periodMs, best, best * periodMs);
}

int run(int argc, char** argv) {
    const int notes = argc > 1 ? std::atoi(argv[1]) : 100;
    if (notes < 1) {
        std::fprintf(stderr, "usage: %s [notes >= 1]\n", argv[0]);
        return 2;
    }
    for (const char* tool : {"jackd", "jalv", "Xvfb", "xdotool"})
        if (!onPath(tool)) {
            std::printf("SKIPPED: %s is not installed\n", tool);
            return 77;
        }
    tn::testing::JackServer server({48000, 256});
    if (!server.start()) {
        std::printf("SKIPPED: %s\n", server.whyNot().c_str());
        return 77;
    }
    XServer x;
    if (!x.start()) {
        std::printf("SKIPPED: %s\n", x.whyNot().c_str());
        return 77;
    }
    Keys keys("tn-bench-keys");
    Ears ears("tn-bench-ears", notes * kSpacingSeconds + 4);
    if (!keys.ok() || !ears.ok()) {
        std::fprintf(stderr, "cannot open the benchmark's JACK clients\n");
        return 1;
    }
    const uint32_t period = periodOf(keys.client());
    const double rate = rateOf(keys.client());
    const double periodMs = period / rate * 1000;
    std::printf(
        "latency: JACK MIDI note-on at the first frame of a cycle to the first non-silent output frame,\n"
        "Nimo Synth, %d notes, JACK dummy driver %u frames at %.0f Hz (period %.2f ms, server %s)\n\n",
        notes, period, rate, periodMs, server.name().c_str());

    OurApplication::Options ourOptions;
    ourOptions.binary = TN_BENCH_APPLICATION;
    ourOptions.lv2Path = TN_BENCH_LV2_DIR;
    OurApplication ours(x, ourOptions);
    Jalv::Options jalvOptions;
    jalvOptions.lv2Path = TN_BENCH_LV2_DIR;
    Jalv jalv(jalvOptions);

    Result a, b;
    std::string error;
    if (!measure(ours, notes, keys, ears, a, error) || !measure(jalv, notes, keys, ears, b, error)) {
        std::fprintf(stderr, "latency: %s\n", error.c_str());
        return 1;
    }
    std::printf("%-12s %5s %19s %19s %19s   (periods)\n", "host", "notes", "median", "worst", "best");
    print(a, periodMs);
    print(b, periodMs);
    return 0;
}

} // namespace
} // namespace tn::bench

int main(int argc, char** argv) {
    return tn::bench::run(argc, argv);
}
