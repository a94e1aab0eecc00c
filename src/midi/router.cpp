#include "midi/router.h"

#include "core/lock_free.h"
#include "core/thread_name.h"

#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tn {
namespace {

constexpr uint64_t kDuplicateWindowNs = static_cast<uint64_t>(MidiRouter::kDuplicateWindow * 1e9);
constexpr uint64_t kSequenceMask = 0xFFFFFF;

// Size in words of a universal MIDI packet message of type t (0...15).
int messageWords(uint32_t t) {
    switch (t) {
    case 0:
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 4:
    case 8:
    case 9:
    case 10:
        return 2;
    case 11:
    case 12:
        return 3;
    default: // 5, 13, 14, 15
        return 4;
    }
}

const char* noteLabel(uint8_t type, uint8_t data2) {
    if (type == 0x90 && data2 != 0)
        return "nuta ON ";
    if (type == 0x80 || type == 0x90)
        return "nuta OFF";
    return "komunikat";
}

} // namespace

struct MidiRouter::Snapshot {
    struct Source {
        bool known = false;
        int32_t uid = 0;
        std::string name = "?";
    };
    std::vector<MIDIRoute> routes;
    std::vector<Source> sources; // by connection index
    Source unknown;

    const Source& source(int k) const {
        return k >= 0 && static_cast<size_t>(k) < sources.size() ? sources[static_cast<size_t>(k)] : unknown;
    }
};

// What the writer turns into a line or a light pulse. Fixed size: built without allocation.
struct MidiRouter::Record {
    enum Kind : uint8_t { line, light };
    Kind kind = line;
    uint8_t status = 0, data1 = 0, data2 = 0;
    bool duplicate = false;
    int16_t index = 0;
    char source[122] = {};
};

// The thread that does the I/O for the input threads. It sleeps on a semaphore while its queue is
// empty; a record pushed while it sleeps posts it (one futex call on the input thread, never a
// lock). Once a pass has found records, more usually follow (a stream of notes), so the writer
// looks again only after kLineWindow instead of announcing a sleep: lines pushed meanwhile post
// nothing and are turned into text and handed to the log in one pass. A light pulse (only pushed
// for a light that is out), a queue half full, a flush or the end cut the window short.
class MidiRouter::Writer {
public:
    static constexpr auto kBatchWindow =
        std::chrono::milliseconds(static_cast<int>(MidiRouter::kLineWindow * 1000));

    Writer(DiagnosticLog& log, std::function<void(int)> lit, std::atomic<uint64_t>& dropped)
        : log_(log), lit_(std::move(lit)), dropped_(dropped) {
        sem_init(&sem_, 0, 0);
        thread_ = std::thread([this] {
            nameThisThread("tn-midi-writer");
            run();
        });
    }
    ~Writer() {
        stopping_.store(true);
        sem_post(&sem_);
        thread_.join();
        sem_destroy(&sem_);
    }

    void push(const Record& r) {
        if (!queue_.push(r)) {
            if (r.kind == Record::line)
                dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const uint64_t waiting = pushed_.fetch_add(1) + 1 - handled_.load();
        if (sleeping_.load() && sleeping_.exchange(false))
            sem_post(&sem_);
        else if (r.kind == Record::light) // a light that is out lights now, not at the window's end
            sem_post(&sem_);
        else if (waiting == kQueueCapacity / 2) // a burst is taken before the queue fills
            sem_post(&sem_);
    }

    bool flush(double timeout) {
        const uint64_t target = pushed_.load();
        sem_post(&sem_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (handled_.load() < target || pendingReport()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

private:
    bool pendingReport() const { return dropped_.load(std::memory_order_relaxed) != reported_.load(); }

    void run() {
        std::vector<std::string> batch;
        while (!stopping_.load()) {
            if (pass(batch)) {
                waitAtMost(kBatchWindow);
                continue;
            }
            // Announce the sleep before looking at the counters once more: a push either sees
            // the announcement and posts, or its record is counted here and taken first.
            sleeping_.store(true);
            if (pushed_.load() == handled_.load() && !pendingReport() && !stopping_.load())
                while (sem_wait(&sem_) != 0 && errno == EINTR) {
                }
            sleeping_.store(false);
        }
        pass(batch); // what came before the end
    }

    // Takes every queued record; the lines, and the report of dropped ones after them, go to the
    // log in one call. Whether there were records.
    bool pass(std::vector<std::string>& batch) {
        uint64_t taken = 0;
        Record r;
        while (queue_.pop(r)) {
            handle(r, batch);
            ++taken;
        }
        const uint64_t dropped = dropped_.load(std::memory_order_relaxed);
        const uint64_t reported = reported_.load();
        if (dropped != reported)
            batch.push_back(std::to_string(dropped - reported) + " pominiętych wierszy");
        if (!batch.empty()) {
            log_.addLines(std::move(batch));
            batch.clear();
        }
        reported_.store(dropped);
        handled_.fetch_add(taken);
        return taken > 0;
    }

    void waitAtMost(std::chrono::milliseconds window) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const auto ns = static_cast<long>(until.tv_nsec + std::chrono::nanoseconds(window).count());
        until.tv_sec += ns / 1000000000;
        until.tv_nsec = ns % 1000000000;
        while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
        }
    }

    void handle(const Record& r, std::vector<std::string>& batch) {
        if (r.kind == Record::light) {
            if (lit_)
                lit_(r.index);
            return;
        }
        const auto type = static_cast<uint8_t>(r.status & 0xF0);
        const int ch = (r.status & 0x0F) + 1;
        std::string text = "MIDI [";
        text += r.source;
        text += "] kanał " + std::to_string(ch) + " " + noteLabel(type, r.data2) + " " +
                std::to_string(r.data1) + " vel " + std::to_string(r.data2);
        if (r.duplicate)
            text += "  ← duplikat z innego źródła (pomijany dla instrumentów ze „Wszystkimi wejściami”)";
        batch.push_back(std::move(text));
    }

    DiagnosticLog& log_;
    std::function<void(int)> lit_;
    std::atomic<uint64_t>& dropped_;
    std::atomic<uint64_t> reported_{0};
    static constexpr uint64_t kQueueCapacity = 1024;
    BoundedQueue<Record, kQueueCapacity> queue_;
    std::atomic<uint64_t> pushed_{0};
    std::atomic<uint64_t> handled_{0};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> stopping_{false};
    sem_t sem_{};
    std::thread thread_;
};

// Holds the snapshot for the duration of one input call.
struct MidiRouter::Reader {
    explicit Reader(MidiRouter& r) : router(r) {
        router.readers_.fetch_add(1);
        snapshot = router.current_.load();
    }
    ~Reader() { router.readers_.fetch_sub(1); }
    MidiRouter& router;
    const Snapshot* snapshot;
};

MidiRouter::MidiRouter(Clock& clock, DiagnosticLog& log, std::function<void(int)> lit)
    : clock_(clock), writer_(std::make_unique<Writer>(log, std::move(lit), dropped_)) {
    publish(std::make_unique<Snapshot>());
}

MidiRouter::~MidiRouter() {
    detach();
    writer_.reset();
}

// --- snapshot ---

void MidiRouter::publish(std::unique_ptr<Snapshot> next) {
    current_.store(next.get());
    // A reader that started before the store may still hold the old snapshot; one that starts
    // later sees the new one. Readers hold it for one message list, so this wait is short.
    while (readers_.load() != 0)
        std::this_thread::yield();
    live_ = std::move(next);
}

namespace {

bool sameRoute(const MIDIRoute& a, const MIDIRoute& b) {
    return a.slot == b.slot && a.unit == b.unit && a.block == b.block && a.instrument == b.instrument &&
           a.channel == b.channel && a.sourceUID == b.sourceUID;
}

} // namespace

void MidiRouter::setRoutes(std::vector<MIDIRoute> routes) {
    // A route that stays as it was keeps what it holds; the others start empty.
    std::vector<MIDIRoute> gone = std::move(routes_);
    for (MIDIRoute& route : routes) {
        auto same = std::find_if(gone.begin(), gone.end(), [&](const MIDIRoute& old) { return sameRoute(old, route); });
        if (same != gone.end()) {
            route.held = same->held;
            gone.erase(same);
        } else if (!route.held) {
            route.held = std::make_shared<HeldNotes>();
        }
    }
    routes_ = std::move(routes);
    rebuild();
    // No input thread reaches the old routes any more: what they hold is final.
    for (const MIDIRoute& route : gone) release(route, false);
}

void MidiRouter::setSources(std::map<int, std::string> names, std::map<int, int32_t> uids) {
    std::vector<int32_t> lost;
    for (const auto& [k, uid] : uids_) {
        bool still = false;
        for (const auto& [k2, uid2] : uids) still = still || uid2 == uid;
        if (!still) lost.push_back(uid);
    }
    names_ = std::move(names);
    uids_ = std::move(uids);
    rebuild();
    if (lost.empty()) return;
    for (const MIDIRoute& route : routes_)
        if (!route.sourceUID || std::find(lost.begin(), lost.end(), *route.sourceUID) != lost.end())
            release(route, false);
}

void MidiRouter::allNotesOff() {
    for (const MIDIRoute& route : routes_) release(route, true);
}

void MidiRouter::rebuild() {
    auto s = std::make_unique<Snapshot>();
    s->routes = routes_;
    int highest = 0;
    for (const auto& [k, name] : names_) highest = std::max(highest, k);
    for (const auto& [k, uid] : uids_) highest = std::max(highest, k);
    s->sources.resize(static_cast<size_t>(std::max(highest + 1, 0)));
    for (const auto& [k, name] : names_)
        if (k >= 0) s->sources[static_cast<size_t>(k)].name = name;
    for (const auto& [k, uid] : uids_) {
        if (k < 0) continue;
        s->sources[static_cast<size_t>(k)].known = true;
        s->sources[static_cast<size_t>(k)].uid = uid;
    }
    publish(std::move(s));
}

// Input threads: what the unit now holds after this message (status as delivered).
void MidiRouter::track(HeldNotes& held, uint8_t status, uint8_t data1, uint8_t data2) {
    const auto type = static_cast<uint8_t>(status & 0xF0);
    const int ch = status & 0x0F;
    std::atomic<uint64_t>& word = held.notes[static_cast<size_t>(ch * 2 + (data1 >> 6))];
    const uint64_t bit = uint64_t{1} << (data1 & 63);
    held.touched.fetch_or(1u << ch, std::memory_order_relaxed);
    if (type == 0x90 && data2 > 0) {
        word.fetch_or(bit, std::memory_order_relaxed);
    } else if (type == 0x80 || type == 0x90) {
        word.fetch_and(~bit, std::memory_order_relaxed);
    } else if (type == 0xB0 && data1 == 64) {
        if (data2 >= 64)
            held.sustain.fetch_or(1u << ch, std::memory_order_relaxed);
        else
            held.sustain.fetch_and(~(1u << ch), std::memory_order_relaxed);
    } else if (type == 0xB0 && (data1 == 120 || data1 == 123)) {
        held.notes[static_cast<size_t>(ch * 2)].store(0, std::memory_order_relaxed);
        held.notes[static_cast<size_t>(ch * 2 + 1)].store(0, std::memory_order_relaxed);
    }
}

// Main thread (or the caller of allNotesOff). The releases go at the immediate time, so they
// play at the start of the unit's next cycle.
void MidiRouter::release(const MIDIRoute& route, bool everyChannel) {
    if (!route.held) return;
    HeldNotes& held = *route.held;
    const uint32_t sustain = held.sustain.exchange(0);
    const uint32_t touched = held.touched.exchange(0);
    // A slot on one channel plays everything on channel 1.
    const int channels = everyChannel ? (route.channel == 0 ? 16 : 1) : 16;
    for (int ch = 0; ch < 16; ++ch) {
        bool any = false;
        for (int half = 0; half < 2; ++half) {
            uint64_t bits = held.notes[static_cast<size_t>(ch * 2 + half)].exchange(0);
            while (bits) {
                const int n = __builtin_ctzll(bits);
                bits &= bits - 1;
                deliver(route, static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(half * 64 + n), 0, 3,
                        kImmediateEventTime);
                any = true;
            }
        }
        const bool played = any || (sustain & (1u << ch)) || (touched & (1u << ch));
        if (!played && !(everyChannel && ch < channels)) continue;
        deliver(route, static_cast<uint8_t>(0xB0 | ch), 64, 0, 3, kImmediateEventTime);
        deliver(route, static_cast<uint8_t>(0xB0 | ch), 123, 0, 3, kImmediateEventTime);
    }
    held.touched.store(0); // the releases themselves leave nothing to release
}

std::vector<MIDIRoute> MidiRouter::routes() const {
    return routes_;
}

// --- the stream's clock ---

OSStatus MidiRouter::renderNotify(void* context, uint32_t flags, const AudioTimeStamp& ts, uint32_t,
                                  uint32_t frames) {
    if (!(flags & kRenderPreRender))
        return kNoErr;
    auto* self = static_cast<MidiRouter*>(context);
    const uint32_t seq = self->anchorSeq_.load(std::memory_order_relaxed);
    self->anchorSeq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    self->anchorHost_.store(ts.hostTime, std::memory_order_relaxed);
    self->anchorSample_.store(static_cast<int64_t>(ts.sampleTime), std::memory_order_relaxed);
    self->anchorFrames_.store(frames, std::memory_order_relaxed);
    self->anchorSeq_.store(seq + 2, std::memory_order_release);
    return kNoErr;
}

bool MidiRouter::readAnchor(CycleAnchor& out) const {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const uint32_t before = anchorSeq_.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        out.hostTime = anchorHost_.load(std::memory_order_relaxed);
        out.sampleTime = anchorSample_.load(std::memory_order_relaxed);
        out.frames = anchorFrames_.load(std::memory_order_relaxed);
        out.rate = anchorRate_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (anchorSeq_.load(std::memory_order_relaxed) == before)
            return out.rate > 0 && out.frames > 0;
    }
    return false;
}

void MidiRouter::attach(OutputUnit& output, double sampleRate) {
    detach();
    anchorFrames_.store(0);
    anchorRate_.store(sampleRate);
    if (output.addRenderNotify(&MidiRouter::renderNotify, this) == kNoErr)
        output_ = &output;
}

void MidiRouter::detach() {
    anchorRate_.store(0);
    if (!output_)
        return;
    output_->removeRenderNotify(&MidiRouter::renderNotify, this);
    output_ = nullptr;
}

int64_t MidiRouter::placeArrival(uint64_t arrivalNs, const CycleAnchor& a) {
    const double since = static_cast<double>(static_cast<int64_t>(arrivalNs - a.hostTime)) * 1e-9;
    return a.sampleTime + static_cast<int64_t>(std::llround(since * a.rate)) + a.frames;
}

// --- input ---

void MidiRouter::handle(const MIDIEventList& list, int source) {
    Reader reader(*this);
    const Snapshot& s = *reader.snapshot;
    CycleAnchor anchor;
    const bool anchored = readAnchor(anchor);
    for (const MIDIEventPacket& packet : list.packets) {
        // A packet without a time stamp happened now.
        const uint64_t ns = packet.timeStamp ? packet.timeStamp : clock_.hostTicks();
        int64_t time = kImmediateEventTime;
        uint64_t sounds = ns; // when it sounds, for the duplicate filter
        if (packet.sampleTime != kNoSampleTime) {
            time = packet.sampleTime;
        } else if (anchored) {
            time = placeArrival(ns, anchor);
            sounds = ns + static_cast<uint64_t>(anchor.frames / anchor.rate * 1e9);
        }
        // A malformed count is clamped to the packet's storage; a message that claims more
        // words than remain ends the walk without reading past the packet.
        const uint32_t count = std::min<uint32_t>(packet.wordCount, kMIDIPacketMaxWords);
        uint32_t w = 0;
        while (w < count) {
            const uint32_t word = packet.words[w];
            const uint32_t t = word >> 28;
            if (t == 2) {
                const auto status = static_cast<uint8_t>((word >> 16) & 0xFF);
                // Only channel-voice statuses (0x80...0xEF) count; a type-2 word carrying a data
                // byte or a system status is malformed and is dropped.
                if (status >= 0x80 && status < 0xF0)
                    forward(s, status, static_cast<uint8_t>((word >> 8) & 0x7F),
                            static_cast<uint8_t>(word & 0x7F), source, time, sounds);
            }
            w += static_cast<uint32_t>(messageWords(t));
        }
    }
}

void MidiRouter::forward(const Snapshot& s, uint8_t status, uint8_t data1, uint8_t data2, int source,
                         int64_t time, uint64_t eventNs) {
    const uint32_t key = uint32_t{status} * 65536u + uint32_t{data1} * 256u + data2;
    const bool duplicate = isDuplicate(key, source, eventNs);
    const auto type = static_cast<uint8_t>(status & 0xF0);
    const int ch = (status & 0x0F) + 1;
    if (duplicate || type == 0x80 || type == 0x90)
        line(s, source, status, data1, data2, duplicate);

    // Program change (0xC0) and channel pressure (0xD0) carry one data byte.
    const int length = (status & 0xE0) == 0xC0 ? 2 : 3;
    const Snapshot::Source& from = s.source(source);
    for (const MIDIRoute& route : s.routes) {
        if (route.channel != 0 && route.channel != ch)
            continue;
        if (!route.sourceUID) {
            if (duplicate)
                continue;
        } else if (!from.known || from.uid != *route.sourceUID) {
            continue;
        }
        // A slot on one channel is played on channel 1 whatever channel the message came on.
        const uint8_t out = route.channel == 0 ? status : type;
        deliver(route, out, data1, data2, length, time);
        flash(route.slot);
    }
    flash(kGlobalIndicator);
}

void MidiRouter::sendToAll(uint8_t status, uint8_t data1, uint8_t data2, bool pulse) {
    Reader reader(*this);
    for (const MIDIRoute& route : reader.snapshot->routes) {
        deliver(route, status, data1, data2, 3, kImmediateEventTime);
        if (pulse)
            flash(route.slot);
    }
    if (pulse && !reader.snapshot->routes.empty())
        flash(kGlobalIndicator);
}

void MidiRouter::deliver(const MIDIRoute& route, uint8_t status, uint8_t data1, uint8_t data2, int length,
                         int64_t time) {
    if (route.held && length == 3) track(*route.held, status, data1, data2);
    if (route.block) {
        const uint8_t bytes[3] = {status, data1, data2};
        route.block->scheduleMIDIEvent(time, 0, length, bytes);
    } else if (route.instrument) {
        if (length == 2)
            route.instrument->sendMIDIEvent(status, data1);
        else
            route.instrument->sendMIDIEvent(status, data1, data2);
    }
}

// The later of two copies of one message from two sources within the window is the duplicate.
// Each call publishes its event first and then looks at the others, so of two calls at the same
// moment at least one sees the other, and the order of publication decides between them.
bool MidiRouter::isDuplicate(uint32_t key, int source, uint64_t eventNs) {
    const uint64_t seq = recentNext_.fetch_add(1) & kSequenceMask;
    const uint64_t src = static_cast<uint64_t>(source) & 0xFFFF;
    Recent& mine = recent_[seq % kRecent];
    const uint64_t stamp = eventNs ? eventNs : 1;
    mine.time.store(0);
    mine.message.store(uint64_t{key} << 40 | src << 24 | seq);
    mine.time.store(stamp);
    for (Recent& r : recent_) {
        if (&r == &mine)
            continue;
        const uint64_t t1 = r.time.load();
        if (!t1)
            continue;
        const uint64_t m = r.message.load();
        if (r.time.load() != t1)
            continue;
        if ((m >> 40) != key || ((m >> 24) & 0xFFFF) == src)
            continue;
        const uint64_t gap = stamp > t1 ? stamp - t1 : t1 - stamp;
        if (gap > kDuplicateWindowNs)
            continue;
        const uint64_t age = (seq - (m & kSequenceMask)) & kSequenceMask;
        if (age > 0 && age < kSequenceMask / 2)
            return true;
    }
    return false;
}

// --- activity ---

void MidiRouter::flash(int index) {
    if (!isLight(index))
        return;
    const double now = clock_.uptime();
    double last = lastFlash_[static_cast<size_t>(index)].load();
    if (now - last <= kFlashInterval)
        return;
    if (!lastFlash_[static_cast<size_t>(index)].compare_exchange_strong(last, now))
        return;
    // The new end is stored before the lit set and the polling are read, and putOut clears a
    // light before it reads the end (the end of polling before the ends too): either this pulse
    // finds the light out and not polled and is handed on, or the main thread finds the later end.
    if (lightsPolled_.load() || (lit_.load() & (uint32_t{1} << index)))
        return;
    Record r;
    r.kind = Record::light;
    r.index = static_cast<int16_t>(index);
    writer_->push(r);
}

double MidiRouter::lightEnd(int index) const {
    if (!isLight(index))
        return 0;
    return lastFlash_[static_cast<size_t>(index)].load() + kFlashLength;
}

void MidiRouter::markLit(int index) {
    if (isLight(index))
        lit_.fetch_or(uint32_t{1} << index);
}

bool MidiRouter::putOut(int index, double now) {
    if (!isLight(index))
        return true;
    const uint32_t bit = uint32_t{1} << index;
    lit_.fetch_and(~bit);
    if (lightEnd(index) > now) { // pulsed while it was being put out
        lit_.fetch_or(bit);
        return false;
    }
    return true;
}

void MidiRouter::line(const Snapshot& s, int source, uint8_t status, uint8_t data1, uint8_t data2,
                      bool duplicate) {
    Record r;
    r.status = status;
    r.data1 = data1;
    r.data2 = data2;
    r.duplicate = duplicate;
    // A name longer than the record holds is cut at a character boundary.
    const std::string& name = s.source(source).name;
    size_t n = std::min(name.size(), sizeof r.source - 1);
    if (n < name.size())
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(r.source, name.data(), n);
    r.source[n] = '\0';
    writer_->push(r);
}

bool MidiRouter::flush(double timeout) {
    return writer_->flush(timeout);
}

} // namespace tn
