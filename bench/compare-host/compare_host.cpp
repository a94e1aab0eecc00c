// This application against jalv, the LV2 reference host, in one run on one JACK server of our own
// (dummy driver, 48000 Hz): the same MIDI into the same instrument, hosted one after the other by
// this application (its window open under a virtual X display, started with Space as a user
// starts it), by jalv.gtk3 (jalv with its window, generic controls), by the console jalv and by
// a bare JACK client (bare_client.cpp: the same ports, connections and MIDI, hosting nothing),
// which shows what any client costs on this server and machine; in the played cases also by a
// bare Qt window (bare_window.cpp: one level bar repainted 15 times a second, no audio), which
// shows what a meter at the application's rate costs in any Qt window on this machine and
// display. jalv plus that window is the least a host that plays the instrument and shows such a
// meter could cost here: the floor the report gives beside the targets.
//
// Cases: mda Piano and setBfree (the heavy one) at 256 and at 64 frames, chords of eight notes
// every 0.5 s held 0.4 s; 100 notes a second from 16 sources at once (mda Piano, 256 frames);
// each host started with no notes; and this application with its engine stopped.
//
// For each host: the CPU time of its process (the sum over its threads of the scheduler's
// nanosecond count, /proc/<pid>/task/*/schedstat), its context switches per second (each wake-up
// is one; /proc/<pid>/task/*/status), the DSP load the server reports (jack_cpu_load every
// 100 ms, all clients of the cycle together) and the xruns; for this application also by thread
// (every thread of ours names itself), marked "rt" when it runs SCHED_FIFO/RR. Each case is
// measured in rounds (three unless told), every host once per round from a fresh start, the
// order reversed every other round, and the rounds are added up. Then the ratios and whether
// each target was met, beside what the floor (jalv plus the bare window) would come to.
//
// Usage: compare_host [seconds] [--only TEXT] [--rounds N]   (default 60 s per played case and
//        host, half of it for the dense and the idle cases, spread over the rounds; --only runs
//        the cases whose name contains TEXT)
//        compare_host --quick [seconds]         (the bundled Nimo Synth at 256 frames and the
//        stopped engine, ours, the console jalv, the bare client and the bare window, one
//        round: the CTest run)
// Exit status: 0 measured, 1 a host failed, 77 a prerequisite (Xvfb, xdotool, jalv, jackd) is
// missing.
#include "common/hosts.h"
#include "common/jack_rig.h"
#include "support/jack_server.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tn::bench {
namespace {

constexpr double kSpacing = 0.5; // seconds between chords
constexpr double kHold = 0.4;    // seconds each chord is held
constexpr double kTail = 0.5;    // the release after the last chord, inside the measurement
constexpr int kDenseSources = 16;

const Instrument kNimo{"Nimo Synth", kNimoSynthURI, kNimoSynthMaker};
const Instrument kPiano{"mda Piano", "http://drobilla.net/plugins/mda/Piano", "David Robillard"};
const Instrument kOrgan{"setBfree", "http://gareus.org/oss/lv2/b_synth", "Robin Gareus"};

enum class HostKind { ours, jalvGtk, jalv, bare, window };
const char* labelOf(HostKind h) {
    switch (h) {
    case HostKind::ours:
        return "tembra-nimo";
    case HostKind::jalvGtk:
        return "jalv.gtk3";
    case HostKind::jalv:
        return "jalv";
    case HostKind::bare:
        return "bare JACK client";
    case HostKind::window:
        return "bare Qt window";
    }
    return "?";
}

struct Case {
    std::string name;
    const Instrument* instrument;
    uint32_t frames;
    // idleStopped: no MIDI source on the server; idleStoppedKeyboard: a silent keyboard connected
    // (the client then reads MIDI in the cycle, so the light and log lines work while stopped).
    enum class Kind { chords, dense, idleStarted, idleStopped, idleStoppedKeyboard } kind;
    bool stopped() const { return kind == Kind::idleStopped || kind == Kind::idleStoppedKeyboard; }
    double seconds;
    std::vector<HostKind> hosts;
    bool played() const { return kind == Kind::chords || kind == Kind::dense; }
};

struct ThreadFigures {
    std::string name;
    bool realtime = false;
    double seconds = 0;
    uint64_t switches = 0;
};

struct Figures {
    HostKind host = HostKind::ours;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    uint64_t switches = 0;
    LoadWatch::Result load;
    float peak = 0;
    std::vector<ThreadFigures> threads; // main thread first, then the largest
    double cpuShare() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 0; }
    double switchesPerSecond() const { return wallSeconds > 0 ? switches / wallSeconds : 0; }
};

struct Result {
    const Case* c;
    std::map<HostKind, Figures> hosts;
};

// CPU time and switches per thread between two readings (threads started meanwhile count in
// full); "thread" for a thread that kept the process's name.
std::vector<ThreadFigures> threadDeltas(pid_t pid, const std::map<pid_t, Process::ThreadTime>& before,
                                        const std::map<pid_t, Process::ThreadTime>& after,
                                        uint64_t& switches) {
    std::vector<ThreadFigures> main, others;
    switches = 0;
    for (auto& [tid, t] : after) {
        auto was = before.find(tid);
        ThreadFigures f;
        f.seconds = t.seconds - (was != before.end() ? was->second.seconds : 0);
        f.switches = t.switches - (was != before.end() ? was->second.switches : 0);
        f.realtime = t.realtime;
        switches += f.switches;
        if (tid == pid) {
            f.name = "main";
            main.push_back(f);
        } else {
            f.name = t.name == after.at(pid).name ? "thread" : t.name;
            others.push_back(f);
        }
    }
    std::sort(others.begin(), others.end(), [](auto& a, auto& b) { return a.seconds > b.seconds; });
    main.insert(main.end(), others.begin(), others.end());
    return main;
}

// The bare Qt window: no ports, nothing to connect; launched once it has painted.
class BareWindow final : public Host {
public:
    explicit BareWindow(XServer& x) : x_(x) {}
    ~BareWindow() override { quit(); }
    std::string label() const override { return "bare Qt window"; }
    bool launch(Keys&, std::string& error) override {
        SpawnOptions spawn;
        spawn.argv = {TN_BENCH_BARE_WINDOW};
        spawn.env["DISPLAY"] = x_.display();
        spawn.env["QT_QPA_PLATFORM"] = "xcb";
        process_ = Process::start(spawn, error);
        if (!process_)
            return false;
        if (!process_->waitForLine("shown", 20)) {
            error = "the bare Qt window did not show:\n" + process_->output();
            return false;
        }
        return true;
    }
    std::vector<std::string> outputPorts() const override { return {}; }
    Process* process() override { return process_.get(); }
    void quit() override {
        if (process_)
            process_->stop(5);
    }

private:
    XServer& x_;
    std::unique_ptr<Process> process_;
};

std::unique_ptr<Host> makeHost(HostKind kind, const Case& c, XServer& x) {
    if (kind == HostKind::window)
        return std::make_unique<BareWindow>(x);
    if (kind == HostKind::ours) {
        OurApplication::Options o;
        o.binary = TN_BENCH_APPLICATION;
        o.lv2Path = c.instrument == &kNimo ? TN_BENCH_LV2_DIR : ""; // else the machine's own plug-ins
        o.pluginID = pluginIDFor(c.instrument->uri, c.instrument->maker);
        o.bufferFrames = c.frames;
        return std::make_unique<OurApplication>(x, o);
    }
    Jalv::Options o;
    o.lv2Path = c.instrument == &kNimo ? TN_BENCH_LV2_DIR : "";
    o.uri = c.instrument->uri;
    if (kind == HostKind::bare) {
        o.program = TN_BENCH_BARE_CLIENT; // started and connected as jalv is
        o.clientName = "tn-bench-bare";
    } else if (kind == HostKind::jalvGtk) {
        o.program = "jalv.gtk3";
        o.extraArgs = {"-g"}; // generic controls: ours shows no plug-in editor either
        o.display = x.display();
    }
    return std::make_unique<Jalv>(o);
}

// One host for `seconds` of the case, from a fresh start.
bool measure(HostKind kind, const Case& c, double seconds, XServer& x, Keys& keys, Ears& ears,
             LoadWatch& watch, Figures& figures, std::string& error) {
    auto host = makeHost(kind, c, x);
    if (c.stopped()) {
        if (!static_cast<OurApplication&>(*host).launchStopped(error))
            return false;
        std::this_thread::sleep_for(std::chrono::seconds(2)); // its start-up work is over
    } else {
        if (!host->launch(keys, error))
            return false;
        const std::vector<std::string> outputs = host->outputPorts();
        for (size_t ch = 0; ch < std::min<size_t>(outputs.size(), 2); ++ch)
            if (!ears.connect(static_cast<int>(ch), outputs[ch])) {
                error = "cannot connect " + outputs[ch];
                return false;
            }
        std::this_thread::sleep_for(std::chrono::seconds(1)); // let the host settle after its start
    }

    const double rate = rateOf(keys.client());
    std::vector<TimedMidi> events;
    if (c.kind == Case::Kind::chords)
        events = chordSequence(seconds, rate, kSpacing, kHold);
    else if (c.kind == Case::Kind::dense)
        events = denseSequence(seconds, rate, kDenseSources);
    const double length = seconds + (c.played() ? kTail : 0);

    Process& p = *host->process();
    const auto threads0 = p.threadCPU();
    const auto t0 = Clock::now();
    watch.begin();
    ears.record();
    if (c.played())
        keys.play(events, keys.now() + 2 * periodOf(keys.client()));
    std::this_thread::sleep_for(std::chrono::duration<double>(length));
    const auto t1 = Clock::now();
    figures.threads = threadDeltas(p.pid(), threads0, p.threadCPU(), figures.switches);
    figures.load = watch.end();
    ears.stopRecording();
    const bool complete = !c.played() || keys.finished();
    keys.silence();

    figures.host = kind;
    figures.cpuSeconds = 0;
    for (const ThreadFigures& t : figures.threads)
        figures.cpuSeconds += t.seconds;
    figures.wallSeconds = secondsBetween(t0, t1);
    figures.peak = ears.peak(0, ears.frames());
    ears.disconnectAll();
    if (!p.alive()) {
        error = host->label() + " ended during the run:\n" + p.output();
        return false;
    }
    host->quit();
    if (!complete) {
        error = "the sequence did not finish";
        return false;
    }
    if (c.played() && kind != HostKind::bare && kind != HostKind::window && figures.peak < 0.01f) {
        error = host->label() + " stayed silent with " + c.instrument->label;
        return false;
    }
    return true;
}

// Adds one round of a host to its figures so far.
void addRound(Figures& total, const Figures& round) {
    const int samples = total.load.samples + round.load.samples;
    if (samples > 0)
        total.load.meanLoad = (total.load.meanLoad * total.load.samples + round.load.meanLoad * round.load.samples) /
                              samples;
    total.load.samples = samples;
    total.load.maxLoad = std::max(total.load.maxLoad, round.load.maxLoad);
    total.load.xruns += round.load.xruns;
    total.host = round.host;
    total.cpuSeconds += round.cpuSeconds;
    total.wallSeconds += round.wallSeconds;
    total.switches += round.switches;
    total.peak = std::max(total.peak, round.peak);
    for (const ThreadFigures& t : round.threads) {
        auto same = std::find_if(total.threads.begin(), total.threads.end(),
                                 [&](const ThreadFigures& u) { return u.name == t.name; });
        if (same == total.threads.end()) {
            total.threads.push_back(t);
            continue;
        }
        same->seconds += t.seconds;
        same->switches += t.switches;
        same->realtime = same->realtime || t.realtime;
    }
    // Main thread first, then the largest.
    std::stable_sort(total.threads.begin(), total.threads.end(), [](const auto& a, const auto& b) {
        if ((a.name == "main") != (b.name == "main"))
            return a.name == "main";
        return a.seconds > b.seconds;
    });
}

double ratio(double ours, double theirs) {
    return theirs > 0 ? ours / theirs : 0;
}

// Sets the server's period (the application sets the same from its stored buffer size).
bool setPeriod(jack_client_t* client, uint32_t frames) {
    if (periodOf(client) == frames)
        return true;
    if (jack_set_buffer_size(client, frames) != 0)
        return false;
    return waitFor([&] { return periodOf(client) == frames; }, 5);
}

bool bundleInstalled(const char* bundle) {
    struct stat st {};
    for (const char* dir : {"/usr/lib/lv2/", "/usr/local/lib/lv2/"})
        if (stat((std::string(dir) + bundle + "/manifest.ttl").c_str(), &st) == 0)
            return true;
    return false;
}

const Figures* find(const Result& r, HostKind h) {
    auto it = r.hosts.find(h);
    return it == r.hosts.end() ? nullptr : &it->second;
}

void printTables(const std::vector<Result>& results) {
    std::printf(
        "\n| case | host | CPU time | CPU share | switches/s | DSP load mean | DSP load max | xruns |\n"
        "|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results)
        for (auto& [kind, f] : r.hosts) {
            std::printf("| %s | %s | %.3f s | %.2f %% | %.0f |", r.c->name.c_str(), labelOf(kind), f.cpuSeconds,
                        100 * f.cpuShare(), f.switchesPerSecond());
            if (kind == HostKind::window) // not a client of the server
                std::printf(" – | – | – |\n");
            else
                std::printf(" %.1f %% | %.1f %% | %d |\n", f.load.meanLoad, f.load.maxLoad, f.load.xruns);
        }

    std::printf(
        "\n| case | CPU ours ÷ jalv.gtk3 | CPU ours ÷ jalv | DSP load ours ÷ jalv | xruns ours / jalv |\n"
        "|---|---|---|---|---|\n");
    for (const Result& r : results) {
        const Figures* ours = find(r, HostKind::ours);
        const Figures* gtk = find(r, HostKind::jalvGtk);
        const Figures* jalv = find(r, HostKind::jalv);
        if (!ours || (!gtk && !jalv))
            continue;
        auto cell = [](const Figures* a, const Figures* b) {
            char text[32] = "–";
            if (a && b)
                std::snprintf(text, sizeof text, "%.2f", ratio(a->cpuSeconds, b->cpuSeconds));
            return std::string(text);
        };
        char dsp[32] = "–", xruns[32] = "–";
        if (jalv) {
            std::snprintf(dsp, sizeof dsp, "%.2f", ratio(ours->load.meanLoad, jalv->load.meanLoad));
            std::snprintf(xruns, sizeof xruns, "%d / %d", ours->load.xruns, jalv->load.xruns);
        }
        std::printf("| %s | %s | %s | %s | %s |\n", r.c->name.c_str(), cell(ours, gtk).c_str(),
                    cell(ours, jalv).c_str(), dsp, xruns);
    }

    std::printf("\nCPU time by thread of tembra-nimo (rt: SCHED_FIFO/RR; switches per second):\n\n");
    for (const Result& r : results) {
        const Figures* ours = find(r, HostKind::ours);
        if (!ours)
            continue;
        std::printf("- %s:", r.c->name.c_str());
        const char* separator = " ";
        for (const ThreadFigures& t : ours->threads) {
            if (t.name != "main" && t.seconds < 0.005 && t.switches == 0)
                continue;
            std::printf("%s%s%s %.3f s (%.0f/s)", separator, t.name.c_str(), t.realtime ? " rt" : "",
                        t.seconds, ours->wallSeconds > 0 ? t.switches / ours->wallSeconds : 0);
            separator = "; ";
        }
        std::printf("\n");
    }

    std::printf("\nAbove the bare JACK client (the same ports, connections and MIDI, no instrument, no "
                "window): what each host adds to what any client costs here:\n\n");
    for (const Result& r : results) {
        const Figures* bare = find(r, HostKind::bare);
        const Figures* ours = find(r, HostKind::ours);
        if (!bare || !ours)
            continue;
        std::printf("- %s: bare %.3f s;", r.c->name.c_str(), bare->cpuSeconds);
        for (HostKind h : {HostKind::ours, HostKind::jalvGtk, HostKind::jalv})
            if (const Figures* f = find(r, h))
                std::printf(" %s %+.3f s;", labelOf(h), f->cpuSeconds - bare->cpuSeconds);
        const Figures* jalv = find(r, HostKind::jalv);
        // Where jalv adds next to nothing (no notes), a ratio of the two excesses says nothing.
        if (jalv && jalv->cpuSeconds > 1.2 * bare->cpuSeconds)
            std::printf(" ours ÷ jalv above it %.2f",
                        ratio(ours->cpuSeconds - bare->cpuSeconds, jalv->cpuSeconds - bare->cpuSeconds));
        std::printf("\n");
    }

    std::printf("\nThe floor: jalv (the instrument and its JACK client) plus the bare Qt window (one level bar "
                "repainted 15 times a second): the least a host that plays the instrument and shows a meter "
                "at that rate in a Qt window could cost here:\n\n");
    for (const Result& r : results) {
        const Figures* jalv = find(r, HostKind::jalv);
        const Figures* window = find(r, HostKind::window);
        const Figures* ours = find(r, HostKind::ours);
        if (!jalv || !window || !ours)
            continue;
        const double floor = jalv->cpuSeconds + window->cpuSeconds;
        std::printf("- %s: bare Qt window %.3f s (%.0f switches/s); floor %.3f s;", r.c->name.c_str(),
                    window->cpuSeconds, window->switchesPerSecond(), floor);
        if (const Figures* gtk = find(r, HostKind::jalvGtk))
            std::printf(" floor ÷ jalv.gtk3 %.2f;", ratio(floor, gtk->cpuSeconds));
        std::printf(" floor ÷ jalv %.2f; ours ÷ floor %.2f\n", ratio(floor, jalv->cpuSeconds),
                    ratio(ours->cpuSeconds, floor));
    }
}

// jalv plus the bare Qt window, where both were measured; 0 otherwise.
double floorOf(const Result& r) {
    const Figures* jalv = find(r, HostKind::jalv);
    const Figures* window = find(r, HostKind::window);
    return jalv && window ? jalv->cpuSeconds + window->cpuSeconds : 0;
}

// Each target of the comparison, met or not, from the figures of this run.
void printTargets(const std::vector<Result>& results) {
    std::printf("\nTargets:\n");
    for (const Result& r : results) {
        const Figures* ours = find(r, HostKind::ours);
        const Figures* gtk = find(r, HostKind::jalvGtk);
        const Figures* jalv = find(r, HostKind::jalv);
        if (!ours)
            continue;
        const char* name = r.c->name.c_str();
        if (r.c->played()) {
            // What the floor itself would come to against the same reference.
            auto floorNote = [&](const Figures* reference) {
                char text[48] = "";
                if (const double floor = floorOf(r); floor > 0)
                    std::snprintf(text, sizeof text, "; the floor %.2f", ratio(floor, reference->cpuSeconds));
                return std::string(text);
            };
            if (gtk)
                std::printf("  %s: CPU ≤ 1.0 × jalv.gtk3: %s (%.2f%s)\n", name,
                            ours->cpuSeconds <= gtk->cpuSeconds ? "met" : "NOT met",
                            ratio(ours->cpuSeconds, gtk->cpuSeconds), floorNote(gtk).c_str());
            if (jalv)
                std::printf("  %s: CPU ≤ 1.2 × jalv: %s (%.2f%s)\n", name,
                            ours->cpuSeconds <= 1.2 * jalv->cpuSeconds ? "met" : "NOT met",
                            ratio(ours->cpuSeconds, jalv->cpuSeconds), floorNote(jalv).c_str());
        }
        if (jalv && !r.c->stopped())
            std::printf("  %s: DSP load ≤ jalv's: %s (%.1f %% vs %.1f %%)\n", name,
                        ours->load.meanLoad <= jalv->load.meanLoad ? "met" : "NOT met", ours->load.meanLoad,
                        jalv->load.meanLoad);
        if (jalv && r.c->frames == 64 && r.c->played())
            std::printf("  %s: xruns ≤ jalv's: %s (%d vs %d)\n", name,
                        ours->load.xruns <= jalv->load.xruns ? "met" : "NOT met", ours->load.xruns,
                        jalv->load.xruns);
        if (r.c->kind == Case::Kind::idleStopped)
            std::printf("  %s: ≤ 0.1 %% of a core and ≤ 1 wake-up/s: %s (%.3f %%, %.2f/s)\n", name,
                        ours->cpuShare() <= 0.001 && ours->switchesPerSecond() <= 1 ? "met" : "NOT met",
                        100 * ours->cpuShare(), ours->switchesPerSecond());
    }
}

// Ended by a signal, the benchmark ends what it started (the hosts, the X server, the JACK
// server) instead of leaving them running, then ends as the signal would have ended it.
std::atomic<pid_t> serverPid{0};

void endWithChildren(int signal) {
    Process::signalAll(SIGTERM);
    if (const pid_t server = serverPid.load(); server > 0)
        kill(server, SIGTERM);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int run(int argc, char** argv) {
    bool quick = false;
    double seconds = 60;
    int rounds = 0;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else
            seconds = std::atof(argv[i]);
    }
    if (rounds == 0)
        rounds = quick ? 1 : 3;
    if (seconds < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: %s [--quick] [seconds >= 1] [--only TEXT] [--rounds N >= 1]\n", argv[0]);
        return 2;
    }
    for (const char* tool : {"jackd", "jalv", "Xvfb", "xdotool"})
        if (!onPath(tool)) {
            std::printf("SKIPPED: %s is not installed\n", tool);
            return 77;
        }
    const bool gtk = onPath("jalv.gtk3");

    std::vector<Case> cases;
    std::vector<HostKind> all{HostKind::ours};
    if (gtk)
        all.push_back(HostKind::jalvGtk);
    all.push_back(HostKind::jalv);
    all.push_back(HostKind::bare);
    std::vector<HostKind> played = all;
    played.push_back(HostKind::window);
    if (quick) {
        cases.push_back({"Nimo Synth, 256 frames, chords",
                         &kNimo,
                         256,
                         Case::Kind::chords,
                         seconds,
                         {HostKind::ours, HostKind::jalv, HostKind::bare, HostKind::window}});
        cases.push_back({"idle, engine stopped", &kNimo, 256, Case::Kind::idleStopped, 2, {HostKind::ours}});
    } else {
        const double half = std::max(1.0, seconds / 2);
        for (const Instrument* instrument : {&kPiano, &kOrgan}) {
            const char* bundle = instrument == &kPiano ? "mda.lv2" : "b_synth";
            if (!bundleInstalled(bundle)) {
                std::printf("(%s left out: %s is not installed; scripts/setup installs it)\n",
                            instrument->label.c_str(), bundle);
                continue;
            }
            for (uint32_t frames : {256u, 64u})
                cases.push_back({instrument->label + ", " + std::to_string(frames) + " frames, chords",
                                 instrument, frames, Case::Kind::chords, seconds, played});
        }
        const Instrument* dense = bundleInstalled("mda.lv2") ? &kPiano : &kNimo;
        cases.push_back({"100 notes/s from 16 sources (" + dense->label + ", 256 frames)", dense, 256,
                         Case::Kind::dense, half, played});
        cases.push_back({"idle, started, no notes (" + dense->label + ")", dense, 256,
                         Case::Kind::idleStarted, half, all});
        cases.push_back(
            {"idle, engine stopped", dense, 256, Case::Kind::idleStopped, half, {HostKind::ours}});
        cases.push_back({"idle, engine stopped, a silent keyboard connected", dense, 256,
                         Case::Kind::idleStoppedKeyboard, half, {HostKind::ours}});
    }
    if (!only.empty())
        std::erase_if(cases, [&](const Case& c) { return c.name.find(only) == std::string::npos; });

    tn::testing::JackServer server({48000, 256});
    if (!server.start()) {
        std::printf("SKIPPED: %s\n", server.whyNot().c_str());
        return 77;
    }
    serverPid.store(server.pid());
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, endWithChildren);
    XServer x;
    if (!x.start()) {
        std::printf("SKIPPED: %s\n", x.whyNot().c_str());
        return 77;
    }
    double longest = 1;
    for (const Case& c : cases)
        longest = std::max(longest, c.seconds);
    Ears ears("tn-bench-ears", std::min(longest, 120.0) + kTail + 1);
    LoadWatch watch("tn-bench-load");
    if (!ears.ok() || !watch.ok()) {
        std::fprintf(stderr, "cannot open the benchmark's JACK clients\n");
        return 1;
    }
    std::printf("compare-host: JACK dummy driver at %.0f Hz (server %s); chords of 8 notes every %.1f s held "
                "%.1f s;\nthe hosts one after the other, each from a fresh start, in %d round%s per case (the "
                "order reversed every other round)\n",
                rateOf(ears.client()), server.name().c_str(), kSpacing, kHold, rounds, rounds == 1 ? "" : "s");

    std::vector<Result> results;
    for (const Case& c : cases) {
        // A client of its own per case: the application connects every MIDI source there is.
        const int sources = c.kind == Case::Kind::dense ? kDenseSources : c.kind == Case::Kind::idleStopped ? 0 : 1;
        Keys keys("tn-bench-keys", sources);
        if (!keys.ok() || !setPeriod(keys.client(), c.frames)) {
            std::fprintf(stderr, "compare-host: cannot set the period to %u frames\n", c.frames);
            return 1;
        }
        Result r{&c, {}};
        // Each host's time is spread over the rounds, in order A B C, C B A, A B C..., so that a
        // machine getting busier or quieter during the case weighs on every host alike.
        const double share = c.seconds / rounds;
        for (int round = 0; round < rounds; ++round) {
            std::vector<HostKind> order = c.hosts;
            if (round % 2 == 1)
                std::reverse(order.begin(), order.end());
            for (HostKind h : order) {
                std::printf("  %s: %s (round %d of %d) ...\n", c.name.c_str(), labelOf(h), round + 1, rounds);
                std::fflush(stdout);
                std::string error;
                Figures figures;
                if (!measure(h, c, share, x, keys, ears, watch, figures, error)) {
                    std::fprintf(stderr, "compare-host: %s: %s\n", c.name.c_str(), error.c_str());
                    return 1;
                }
                addRound(r.hosts[h], figures);
            }
        }
        results.push_back(std::move(r));
    }
    printTables(results);
    printTargets(results);
    return 0;
}

} // namespace
} // namespace tn::bench

int main(int argc, char** argv) {
    return tn::bench::run(argc, argv);
}
