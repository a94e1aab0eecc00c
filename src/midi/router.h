#pragma once
// MIDI routing: the routes of the slots and the connected sources as one immutable snapshot, the
// walk over universal MIDI packets, the duplicate filter for all-inputs slots, the placement of
// each event on the rendering stream's sample clock, delivery, and the activity (diagnostic lines
// and the MIDI lights) handed to a writer thread.
//
// Threads: setRoutes, setSources, routes, attach and detach on the main thread. handle() runs on
// any input thread, possibly on two at once: the render thread for JACK MIDI read in its cycle, the
// ALSA receive thread, the main thread for the test note. It never allocates, locks, blocks or
// makes a system call while the writer is awake (waking it when it sleeps is one semaphore post, as
// is handing on the pulse of a light that is out, at most one a tenth of a second per light, or a
// record that finds the writer's queue half full): it reads the snapshot through an atomic pointer
// (the main thread frees a replaced snapshot only after every reader has left it), judges
// duplicates against a lock-free ring of recent events, hands events to the units' lock-free queues
// and activity records to a bounded lock-free queue (full: the record is dropped and counted). The
// writer thread turns the records into lines (always Polish), handed to the log a pass at a time,
// and light pulses on the main queue; during a stream it takes the lines once every kLineWindow, so
// a line may come that much later (the first note after a pause is taken at once). A light goes out
// a flash length after its latest pulse: the pulse of a light that is out wakes the writer at once,
// one of a lit light only moves its end, which the main thread reads when the light is due to go
// out. While the main thread polls the lights (at its meter ticks), no pulse is handed on.
#include "host/types.h"
#include "platform/diagnostics.h"
#include "platform/dispatch.h"
#include "platform/midi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tn {

class OutputUnit;

// Where the stream that renders the instruments was at the start of its latest cycle.
struct CycleAnchor {
    uint64_t hostTime = 0;  // ns, CLOCK_MONOTONIC
    int64_t sampleTime = 0; // frames on the stream's clock
    uint32_t frames = 0;    // the cycle's length (the period)
    double rate = 0;        // Hz; 0: no stream plays
};

class MidiRouter {
public:
    static constexpr double kDuplicateWindow = 0.005; // s
    static constexpr double kFlashInterval = 0.1;     // s
    static constexpr double kFlashLength = 0.12;      // s
    static constexpr int kGlobalIndicator = 1;        // light index of the application's MIDI light
    static constexpr int kLightCount = 2;             // the slot's light (index 0) and the global one
    static constexpr double kLineWindow = 0.2;        // s: how often the writer takes lines in a stream

    // `lit(index)` runs on the writer thread when light `index` (a slot index, or
    // kGlobalIndicator), not lit, should light; it hands the pulse to the main queue.
    MidiRouter(Clock& clock, DiagnosticLog& log, std::function<void(int index)> lit);
    ~MidiRouter();
    MidiRouter(const MidiRouter&) = delete;
    MidiRouter& operator=(const MidiRouter&) = delete;

    // --- main thread: each replaces the whole snapshot ---
    // A route that goes away (or changes its unit, channel or source) first releases what it
    // holds: note-offs for its notes, sustain off and all-notes-off (CC 123) where it played,
    // queued to its unit right after the new routes took over, before any later event.
    void setRoutes(std::vector<MIDIRoute> routes);
    // Connection index -> display name and unique id. When a source goes away, the routes that
    // listened to it (its own and the all-inputs ones) release what they hold.
    void setSources(std::map<int, std::string> names, std::map<int, int32_t> uids);
    // "All notes off": every route releases what it holds, with sustain off and CC 123 on every
    // channel it can play. Any thread but the render thread.
    void allNotesOff();
    std::vector<MIDIRoute> routes() const;

    // Main thread: follow the cycles of the output unit's stream (one render notification), so
    // events without a frame of their own are placed on its clock; detach when it stops.
    void attach(OutputUnit& output, double sampleRate);
    void detach();

    // --- input threads ---
    void handle(const MIDIEventList& list, int source);
    // Delivers one channel-voice message to every route, whatever their filters, at the
    // immediate time (the test note), pulsing the lights of the routes and the global one unless
    // `pulse` is false. Any thread.
    void sendToAll(uint8_t status, uint8_t data1, uint8_t data2, bool pulse = true);

    // Waits (at most `timeout` s) until the writer has handled every record queued so far.
    // Tests and the termination sequence.
    bool flush(double timeout = 2.0);
    // --- activity lights, main thread (lightEnd: any thread) ---
    // When light `index` goes out: a flash length after its latest pulse (seconds of uptime).
    double lightEnd(int index) const;
    // Light `index` is shown lit: its later pulses only move its end.
    void markLit(int index);
    // Puts light `index` out, unless a pulse moved its end past `now` meanwhile (it stays lit):
    // whether it went out.
    bool putOut(int index, double now);
    // While the lights are polled (the main thread looks at their ends at every meter tick), a
    // pulse only moves its light's end and hands nothing on.
    void setLightsPolled(bool polled) { lightsPolled_.store(polled); }

    // Records dropped because the writer fell behind.
    uint64_t droppedRecords() const { return dropped_.load(std::memory_order_relaxed); }

    // The placement rule for events that carry only an arrival time: they play one period after
    // they arrived, on the stream's clock given by the latest cycle's anchor. The unit then plays
    // an event at its frame in the cycle that holds it, a late one at frame 0.
    static int64_t placeArrival(uint64_t arrivalNs, const CycleAnchor& anchor);

    struct Snapshot;
    struct Record;
    class Writer;

private:
    struct Reader;
    void publish(std::unique_ptr<Snapshot> next);
    void rebuild();
    static void track(HeldNotes& held, uint8_t status, uint8_t data1, uint8_t data2);
    void release(const MIDIRoute& route, bool everyChannel);
    void forward(const Snapshot& s, uint8_t status, uint8_t data1, uint8_t data2, int source, int64_t time,
                 uint64_t eventNs);
    void deliver(const MIDIRoute& route, uint8_t status, uint8_t data1, uint8_t data2, int length,
                 int64_t time);
    bool isDuplicate(uint32_t key, int source, uint64_t eventNs);
    void flash(int index);
    void line(const Snapshot& s, int source, uint8_t status, uint8_t data1, uint8_t data2, bool duplicate);
    bool readAnchor(CycleAnchor& out) const;
    static OSStatus renderNotify(void* context, uint32_t flags, const AudioTimeStamp& ts, uint32_t bus,
                                 uint32_t frames);

    Clock& clock_;

    // Main thread: what the snapshot is built from.
    std::vector<MIDIRoute> routes_;
    std::map<int, std::string> names_;
    std::map<int, int32_t> uids_;
    std::unique_ptr<Snapshot> live_; // owns what current_ points to
    std::atomic<Snapshot*> current_{nullptr};
    std::atomic<int> readers_{0};

    // Duplicate filter: the latest events of every source. Each entry is written as time
    // (invalid first), message, time, so a reader that sees the same time twice has a pair.
    static constexpr size_t kRecent = 64;
    struct Recent {
        std::atomic<uint64_t> time{0};    // ns; 0: being written or never written
        std::atomic<uint64_t> message{0}; // key << 40 | source << 24 | sequence
    };
    std::array<Recent, kRecent> recent_{};
    std::atomic<uint64_t> recentNext_{0};

    static bool isLight(int index) { return index >= 0 && index < kLightCount; }
    std::array<std::atomic<double>, kLightCount> lastFlash_{};
    std::atomic<uint32_t> lit_{0}; // lights shown lit, by index
    std::atomic<bool> lightsPolled_{false};

    // The stream's anchor: a sequence lock with one writer (the render thread).
    std::atomic<uint32_t> anchorSeq_{0};
    std::atomic<uint64_t> anchorHost_{0};
    std::atomic<int64_t> anchorSample_{0};
    std::atomic<uint32_t> anchorFrames_{0};
    std::atomic<double> anchorRate_{0};
    OutputUnit* output_ = nullptr;

    std::atomic<uint64_t> dropped_{0};
    std::unique_ptr<Writer> writer_;
};

} // namespace tn
