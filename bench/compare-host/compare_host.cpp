// The same MIDI sequence (chords of eight notes) played into the same LV2 instrument (the bundled
// Nimo Synth), hosted once by this application and once by jalv, one after the other on one JACK
// server of our own (dummy driver, 256 frames at 48000 Hz). For each host: the CPU time of its
// process over the sequence (utime + stime from /proc/<pid>/stat), the DSP load the server
// reports (jack_cpu_load, sampled every 100 ms), the xruns, and the ratios ours/jalv.
//
// The application is started the way a user starts it: under a virtual X display, with the
// instrument and the output chosen in its preferences, and Space pressed in its window.
//
// Usage: compare_host [seconds]   (default 60; the CTest run uses 5)
// Exit status: 0 measured, 1 a host failed, 77 a prerequisite (Xvfb, xdotool, jalv, jackd) is
// missing.
#include "common/hosts.h"
#include "common/jack_rig.h"
#include "support/jack_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace tn::bench {
namespace {

constexpr double kSpacing = 0.5; // seconds between chords
constexpr double kHold = 0.4;    // seconds each chord is held
constexpr double kTail = 0.5;    // the release after the last chord, inside the measurement

struct Figures {
    std::string host;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    LoadWatch::Result load;
    float peak = 0;
    std::vector<std::pair<std::string, double>> threads; // CPU seconds by thread name, largest first
};

// CPU time per thread between two readings (threads started meanwhile count in full), the main
// thread first, then the others from the largest; "realtime" for JACK's process threads, else
// the thread's name ("thread" when it only has the process's).
std::vector<std::pair<std::string, double>> threadDeltas(pid_t pid,
                                                         const std::map<pid_t, Process::ThreadTime>& before,
                                                         const std::map<pid_t, Process::ThreadTime>& after) {
    std::vector<std::pair<std::string, double>> main, others;
    for (auto& [tid, t] : after) {
        auto was = before.find(tid);
        const double spent = t.seconds - (was != before.end() ? was->second.seconds : 0);
        if (tid == pid)
            main.push_back({"main", spent});
        else
            others.push_back({t.realtime                     ? "realtime"
                              : t.name == after.at(pid).name ? "thread"
                                                             : t.name,
                              spent});
    }
    std::sort(others.begin(), others.end(), [](auto& a, auto& b) { return a.second > b.second; });
    main.insert(main.end(), others.begin(), others.end());
    return main;
}

bool measure(Host& host, double seconds, Keys& keys, Ears& ears, LoadWatch& watch, Figures& figures,
             std::string& error) {
    if (!host.launch(keys, error))
        return false;
    for (int c = 0; c < 2; ++c)
        if (!ears.connect(c, host.outputPorts()[static_cast<size_t>(c)])) {
            error = "cannot connect " + host.outputPorts()[static_cast<size_t>(c)];
            return false;
        }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // let the host settle after its start

    const auto events = chordSequence(seconds, rateOf(keys.client()), kSpacing, kHold);
    const auto threads0 = host.process()->threadCPU();
    const double cpu0 = host.process()->cpuSeconds();
    const auto t0 = Clock::now();
    watch.begin();
    ears.record();
    keys.play(events, keys.now() + 2 * periodOf(keys.client()));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + kTail));
    const double cpu1 = host.process()->cpuSeconds();
    const auto t1 = Clock::now();
    figures.threads = threadDeltas(host.process()->pid(), threads0, host.process()->threadCPU());
    figures.load = watch.end();
    ears.stopRecording();
    const bool complete = keys.finished();
    keys.silence();

    figures.host = host.label();
    figures.cpuSeconds = cpu1 - cpu0;
    figures.wallSeconds = secondsBetween(t0, t1);
    figures.peak = ears.peak(0, ears.frames());
    ears.disconnectAll();
    if (!host.process()->alive()) {
        error = host.label() + " ended during the run:\n" + host.process()->output();
        return false;
    }
    host.quit();
    if (!complete) {
        error = "the sequence did not finish";
        return false;
    }
    if (figures.peak < 0.01f) {
        error = host.label() + " stayed silent";
        return false;
    }
    return true;
}

double ratio(double ours, double theirs) {
    return theirs > 0 ? ours / theirs : 0;
}

void print(const Figures& f) {
    std::printf("%-12s %9.2f s %8.1f %% %10.1f %% %9.1f %% %6d %8.3f\n", f.host.c_str(), f.cpuSeconds,
                100 * f.cpuSeconds / f.wallSeconds, f.load.meanLoad, f.load.maxLoad, f.load.xruns, f.peak);
}

int run(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    if (seconds < 1) {
        std::fprintf(stderr, "usage: %s [seconds >= 1]\n", argv[0]);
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
    Ears ears("tn-bench-ears", std::min(seconds, 120.0) + kTail + 1);
    LoadWatch watch("tn-bench-load");
    if (!keys.ok() || !ears.ok() || !watch.ok()) {
        std::fprintf(stderr, "cannot open the benchmark's JACK clients\n");
        return 1;
    }
    const uint32_t period = periodOf(keys.client());
    const double rate = rateOf(keys.client());
    std::printf("compare-host: Nimo Synth, chords of 8 notes every %.1f s held %.1f s, %.0f s per host,\n"
                "JACK dummy driver %u frames at %.0f Hz (server %s); CPU time over the sequence\n\n",
                kSpacing, kHold, seconds, period, rate, server.name().c_str());

    OurApplication::Options ourOptions;
    ourOptions.binary = TN_BENCH_APPLICATION;
    ourOptions.lv2Path = TN_BENCH_LV2_DIR;
    OurApplication ours(x, ourOptions);
    Jalv::Options jalvOptions;
    jalvOptions.lv2Path = TN_BENCH_LV2_DIR;
    Jalv jalv(jalvOptions);

    Figures a, b;
    std::string error;
    if (!measure(ours, seconds, keys, ears, watch, a, error) ||
        !measure(jalv, seconds, keys, ears, watch, b, error)) {
        std::fprintf(stderr, "compare-host: %s\n", error.c_str());
        return 1;
    }
    std::printf("%-12s %11s %10s %12s %11s %6s %8s\n", "host", "CPU time", "CPU share", "DSP load", "DSP max",
                "xruns", "peak");
    print(a);
    print(b);
    std::printf("%-12s %9.2f   %8.2f   %10.2f   %9.2f\n", "ours/jalv", ratio(a.cpuSeconds, b.cpuSeconds),
                ratio(a.cpuSeconds / a.wallSeconds, b.cpuSeconds / b.wallSeconds),
                ratio(a.load.meanLoad, b.load.meanLoad), ratio(a.load.maxLoad, b.load.maxLoad));
    std::printf("\nCPU time by thread over the sequence (main thread first):\n");
    for (const Figures* f : {&a, &b}) {
        std::printf("  %-12s", f->host.c_str());
        for (size_t i = 0; i < f->threads.size() && i < 6; ++i)
            if (i == 0 || f->threads[i].second >= 0.005)
                std::printf(" %s %.2f s;", f->threads[i].first.c_str(), f->threads[i].second);
        std::printf("\n");
    }
    return 0;
}

} // namespace
} // namespace tn::bench

int main(int argc, char** argv) {
    return tn::bench::run(argc, argv);
}
