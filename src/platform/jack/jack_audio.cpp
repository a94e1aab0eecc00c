#include "platform/jack/jack_audio.h"

#include "core/lang.h"
#include "core/thread_name.h"
#include "platform/jack/jack_client.h"
#include "platform/linux/wake_thread.h"
#include "platform/midi.h"

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace tn {

namespace {

void quietJack(const char*) {}

// Longer than any period (4096 frames at 8 kHz is half a second).
constexpr double kStallSeconds = 1.0;

uint64_t monotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The client part of a full port name ("system:playback_1" -> "system").
std::string clientOfPort(jack_port_t* port) {
    const std::string full = jack_port_name(port);
    const std::string shortName = jack_port_short_name(port);
    if (full.size() <= shortName.size())
        return {};
    return full.substr(0, full.size() - shortName.size() - 1);
}

} // namespace

void silenceJackMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
    });
}

// What the process callback needs of a started stream. Written by the main thread only while it
// is not published; while published only the process callback touches the counters.
struct JackRenderTarget {
    DeviceRenderer* renderer = nullptr;
    double sampleTime = 0;
    jack_nframes_t lastFrameTime = 0;
    bool first = true;
};

// One open JACK client with its ports and callbacks. Streams keep the session they were opened
// on alive, so a server that went away never leaves a stream with a closed client.
//
// The client is always active, so its ports can be connected and it hears of the server's
// changes, but it has a process callback only while it has something to do in the cycle: a
// stream plays, a MIDI source is connected to one of its ports (MIDI is read in the cycle, so
// the light and the log lines follow a keyboard while the engine is stopped), or the session was
// opened to render always (a MIDI-only session). Without one, jackd leaves it out of the cycle
// and no thread of ours wakes per period. Switching needs a deactivation, which drops
// every connection of our ports; they are noted before and made again after.
class JackSession {
public:
    static std::shared_ptr<JackSession> open(const std::string& name,
                                             std::function<void(uint32_t)> onOverload,
                                             std::function<void()> onBufferSize, bool renderAlways);
    ~JackSession();

    // Null once the client is closed; check dead() before using it.
    jack_client_t* client() const { return handle_->client; }
    jack_port_t* port(int i) const { return out_[i]; }
    bool dead() const { return dead_.load() || !handle_->client; }
    // Main thread: true once no process callback ran for `seconds`; the session then counts as
    // gone, as after a shutdown.
    bool stalledFor(double seconds);
    // Read from the server each time, so a size just set is seen at once.
    jack_nframes_t sampleRate() const { return dead() ? 0 : jack_get_sample_rate(client()); }
    jack_nframes_t bufferSize() const { return dead() ? 0 : jack_get_buffer_size(client()); }
    std::vector<JackSink> sinks();
    std::vector<std::string> sinkPorts(const std::string& sinkClient);

    // Main thread: what the server runs at, or is about to run at after our last request.
    jack_nframes_t expectedBufferSize() const {
        const jack_nframes_t pending = pendingBufferSize_.load();
        return pending != 0 ? pending : bufferSize();
    }
    // Main thread: jack_set_buffer_size, marking the size as under way until the server reports
    // a period (jackd has switched when the call returns, PipeWire a moment later).
    int requestBufferSize(jack_nframes_t frames) {
        pendingBufferSize_.store(frames);
        const int rc = jack_set_buffer_size(client(), frames);
        if (rc != 0 || bufferSize() == frames)
            pendingBufferSize_.compare_exchange_strong(frames, 0);
        return rc;
    }
    // Main thread: the server's period before our first change (0: not changed by us) and the
    // period we set last.
    jack_nframes_t originalBufferSize = 0;
    jack_nframes_t ourBufferSize = 0;

    enum class Attach { ok, busy, refused };
    // Main thread. Publishes a stream's target and puts the client in the cycle; busy when
    // another stream already plays, refused when the server would not run our process callback.
    Attach attach(JackRenderTarget* target, std::function<void()> configurationChanged);
    // Main thread. When it returns, the process callback no longer uses `target`, and the
    // configuration-change function of that stream is not running and will not run again.
    // The client leaves the cycle unless it renders always.
    void detach(JackRenderTarget* target);
    // Main thread. See jackSessionSetMidiInput.
    void setMidiInput(JackMidiInput* input);
    // Main thread. See jackSessionSetMidiWanted.
    void setMidiWanted(bool wanted);

private:
    JackSession() = default;
    static int process(jack_nframes_t frames, void* arg);
    static int xrun(void* arg);
    static int bufferSizeChanged(jack_nframes_t frames, void* arg);
    static int sampleRateChanged(jack_nframes_t rate, void* arg);
    static void shutdown(jack_status_t, const char*, void* arg);
    // Any thread, like a signal handler: flags and a semaphore only.
    void serverGone();
    static void portRegistered(jack_port_id_t, int, void* arg);
    static void portRenamed(jack_port_id_t, const char*, const char*, void* arg);
    void portChanged(jack_port_id_t id, bool registered);
    void deliverEvents(); // helper thread
    // Main thread: reactivates the client with or without the process callback, keeping the
    // connections of our ports. False when the server refused; the client is then inactive.
    bool setInCycle(bool inCycle);

    std::shared_ptr<JackClientHandle> handle_;
    jack_client_t* client_ = nullptr; // for the callbacks, which never run after the close
    jack_port_t* out_[2] = {nullptr, nullptr};
    std::function<void(uint32_t)> onOverload_;
    std::function<void()> onBufferSize_;
    std::unique_ptr<WakeThread> events_;

    std::atomic<JackRenderTarget*> target_{nullptr};
    std::atomic<JackMidiInput*> midi_{nullptr};
    std::atomic<bool> rendering_{false};
    std::atomic<int> notifying_{0}; // notification callbacks using midi_
    std::atomic<bool> dead_{false};
    std::atomic<uint64_t> cycles_{0};
    uint64_t lastCycles_ = 0;     // main thread
    uint64_t lastProgressAt_ = 0; // main thread, monotonic ns
    std::atomic<bool> configurationChanged_{false};
    std::atomic<uint32_t> xruns_{0};
    std::atomic<jack_nframes_t> sampleRate_{0};
    std::atomic<jack_nframes_t> bufferSize_{0};
    std::atomic<jack_nframes_t> pendingBufferSize_{0};
    std::atomic<bool> bufferSizeReported_{false};
    bool renderAlways_ = false; // main thread
    bool midiWanted_ = false;   // main thread
    bool inCycle_ = false;      // main thread

    std::mutex changeMutex_; // guards onChange_ between the main thread and the helper thread
    std::function<void()> onChange_;
};

std::shared_ptr<JackSession> JackSession::open(const std::string& name,
                                               std::function<void(uint32_t)> onOverload,
                                               std::function<void()> onBufferSize, bool renderAlways) {
    silenceJackMessages();
    auto handle = openJackClient(name);
    if (!handle)
        return nullptr;
    jack_client_t* client = handle->client;
    std::shared_ptr<JackSession> s(new JackSession);
    s->handle_ = std::move(handle);
    s->client_ = client;
    s->onOverload_ = std::move(onOverload);
    s->onBufferSize_ = std::move(onBufferSize);
    s->events_ = std::make_unique<WakeThread>([raw = s.get()] { raw->deliverEvents(); }, "tn-jack-events");
    s->sampleRate_ = jack_get_sample_rate(client);
    s->bufferSize_ = jack_get_buffer_size(client);
    s->out_[0] = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    s->out_[1] = jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!s->out_[0] || !s->out_[1])
        return nullptr;
    s->renderAlways_ = renderAlways;
    jack_set_xrun_callback(client, &JackSession::xrun, s.get());
    jack_set_buffer_size_callback(client, &JackSession::bufferSizeChanged, s.get());
    jack_set_sample_rate_callback(client, &JackSession::sampleRateChanged, s.get());
    jack_set_port_registration_callback(client, &JackSession::portRegistered, s.get());
    jack_set_port_rename_callback(client, &JackSession::portRenamed, s.get());
    jack_on_info_shutdown(client, &JackSession::shutdown, s.get());
    // libjack runs this once in its process thread (our render thread) before the first cycle, and
    // in its notification thread at each activation; each gets its own name.
    jack_set_thread_init_callback(
        client,
        [](void* arg) {
            jack_client_t* c = static_cast<JackSession*>(arg)->client_;
            nameThisThread(pthread_equal(pthread_self(), jack_client_thread_id(c)) ? "tn-jack-render"
                                                                                   : "tn-jack-notify");
        },
        s.get());
    if (renderAlways) {
        jack_set_process_callback(client, &JackSession::process, s.get());
        s->inCycle_ = true;
    }
    if (jack_activate(client) != 0)
        return nullptr;
    return s;
}

bool JackSession::setInCycle(bool inCycle) {
    if (inCycle == inCycle_)
        return true;
    if (dead())
        return false;
    jack_client_t* c = client();
    // Every connection of our ports, as (source, destination).
    std::vector<std::pair<std::string, std::string>> connections;
    if (const char** names = jack_get_ports(c, nullptr, nullptr, 0)) {
        for (const char** n = names; *n; ++n) {
            jack_port_t* port = jack_port_by_name(c, *n);
            if (!port || !jack_port_is_mine(c, port))
                continue;
            const bool input = (jack_port_flags(port) & JackPortIsInput) != 0;
            if (const char** peers = jack_port_get_connections(port)) {
                for (const char** p = peers; *p; ++p)
                    connections.emplace_back(input ? *p : *n, input ? *n : *p);
                jack_free(peers);
            }
        }
        jack_free(names);
    }
    // Returns once the process thread has ended, so nothing of ours runs in it any more.
    jack_deactivate(c);
    jack_set_process_callback(c, inCycle ? &JackSession::process : nullptr, this);
    bool ok = jack_activate(c) == 0;
    if (!ok && inCycle) {
        // Refused in the cycle (no real-time thread, say): stay reachable outside it.
        jack_set_process_callback(c, nullptr, nullptr);
        inCycle = false;
        if (jack_activate(c) != 0)
            return false;
    }
    inCycle_ = inCycle;
    lastProgressAt_ = 0; // a stall is judged only over cycles the client was in
    for (auto& [source, destination] : connections)
        jack_connect(c, source.c_str(), destination.c_str());
    // A port that came or went while we were inactive may have sent no notification.
    if (JackMidiInput* midi = midi_.load())
        midi->portsMayHaveChanged();
    return ok;
}

JackSession::~JackSession() {
    // Closing waits for a running process callback; afterwards no callback of ours runs, so the
    // helper thread can go.
    if (handle_)
        closeJackClient(*handle_);
    events_.reset();
}

int JackSession::process(jack_nframes_t frames, void* arg) {
    auto* s = static_cast<JackSession*>(arg);
    s->cycles_.fetch_add(1, std::memory_order_relaxed);
    auto* left = static_cast<float*>(jack_port_get_buffer(s->out_[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(s->out_[1], frames));

    // Announce the callback before reading the target; detach() clears the target before it
    // looks at this flag, so it either sees us here or we see no target (sequential consistency).
    s->rendering_.store(true);
    JackRenderTarget* t = s->target_.load();
    JackMidiInput* midi = s->midi_.load();
    const uint64_t hostTime = monotonicNanoseconds();
    const double rate = s->sampleRate_.load(std::memory_order_relaxed);

    if (t) {
        // Frames since the stream started, including the periods lost in xruns: the server's
        // frame counter keeps running while our client misses cycles.
        const jack_nframes_t frameTime = jack_last_frame_time(s->client_);
        if (t->first) {
            t->first = false;
            t->sampleTime = 0;
        } else {
            t->sampleTime += static_cast<jack_nframes_t>(frameTime - t->lastFrameTime);
        }
        t->lastFrameTime = frameTime;
    }
    // MIDI of this cycle first, so an event at frame f sounds at frame f of this cycle.
    if (midi)
        midi->cycle(frames, hostTime, rate, t ? static_cast<int64_t>(t->sampleTime) : kNoSampleTime);
    if (!t) {
        s->rendering_.store(false);
        std::memset(left, 0, sizeof(float) * frames);
        std::memset(right, 0, sizeof(float) * frames);
        return 0;
    }

    for (jack_nframes_t offset = 0; offset < frames; offset += JackAudio::kMaximumRenderFrames) {
        const jack_nframes_t n = std::min<jack_nframes_t>(frames - offset, JackAudio::kMaximumRenderFrames);
        AudioTimeStamp ts;
        ts.sampleTime = t->sampleTime + offset;
        ts.hostTime = hostTime + (rate > 0 ? static_cast<uint64_t>(offset * 1e9 / rate) : 0);
        ts.flags = AudioTimeStamp::kSampleTimeValid | AudioTimeStamp::kHostTimeValid;
        float* const outputs[2] = {left + offset, right + offset};
        t->renderer->renderCycle(ts, n, outputs, 2);
    }
    s->rendering_.store(false);
    return 0;
}

int JackSession::xrun(void* arg) {
    auto* s = static_cast<JackSession*>(arg);
    s->xruns_.fetch_add(1);
    s->events_->wake();
    return 0;
}

int JackSession::bufferSizeChanged(jack_nframes_t frames, void* arg) {
    auto* s = static_cast<JackSession*>(arg);
    // JACK also calls this once on activation with the size we already know. Any report ends
    // the wait for a size we asked for: the server has settled, on ours or on its own choice.
    s->pendingBufferSize_.store(0);
    if (s->bufferSize_.exchange(frames) != frames) {
        s->configurationChanged_.store(true);
        s->bufferSizeReported_.store(true);
        s->events_->wake();
    }
    return 0;
}

int JackSession::sampleRateChanged(jack_nframes_t rate, void* arg) {
    auto* s = static_cast<JackSession*>(arg);
    if (s->sampleRate_.exchange(rate) != rate) {
        s->configurationChanged_.store(true);
        s->events_->wake();
    }
    return 0;
}

void JackSession::portChanged(jack_port_id_t id, bool registered) {
    notifying_.fetch_add(1);
    if (JackMidiInput* midi = midi_.load())
        midi->portChanged(id, registered);
    notifying_.fetch_sub(1);
}

void JackSession::portRegistered(jack_port_id_t id, int registered, void* arg) {
    static_cast<JackSession*>(arg)->portChanged(id, registered != 0);
}

void JackSession::portRenamed(jack_port_id_t id, const char*, const char*, void* arg) {
    static_cast<JackSession*>(arg)->portChanged(id, true);
}

// Runs like a signal handler: flags and a semaphore only.
void JackSession::shutdown(jack_status_t, const char*, void* arg) {
    auto* s = static_cast<JackSession*>(arg);
    ShutdownScope scope(*s->handle_); // the client and this session stay until we have returned
    s->serverGone();
}

void JackSession::serverGone() {
    // Dead before anyone hears of it: whoever reacts to the news finds the session dead.
    dead_.store(true);
    noteJackServerGone();
    notifying_.fetch_add(1);
    if (JackMidiInput* midi = midi_.load())
        midi->serverGone();
    notifying_.fetch_sub(1);
    configurationChanged_.store(true);
    events_->wake();
}

bool JackSession::stalledFor(double seconds) {
    if (!inCycle_)
        return false; // no cycles are expected
    const uint64_t now = monotonicNanoseconds();
    const uint64_t cycles = cycles_.load(std::memory_order_relaxed);
    if (cycles != lastCycles_ || lastProgressAt_ == 0) {
        lastCycles_ = cycles;
        lastProgressAt_ = now;
        return false;
    }
    if (now - lastProgressAt_ < static_cast<uint64_t>(seconds * 1e9))
        return false;
    serverGone();
    return true;
}

void JackSession::deliverEvents() {
    const uint32_t xruns = xruns_.exchange(0);
    if (xruns > 0 && onOverload_)
        onOverload_(xruns);
    if (bufferSizeReported_.exchange(false) && onBufferSize_)
        onBufferSize_();
    if (configurationChanged_.exchange(false)) {
        std::lock_guard g(changeMutex_);
        if (onChange_)
            onChange_();
    }
}

JackSession::Attach JackSession::attach(JackRenderTarget* target,
                                        std::function<void()> configurationChanged) {
    {
        std::lock_guard g(changeMutex_);
        if (target_.load())
            return Attach::busy;
        onChange_ = std::move(configurationChanged);
    }
    target->first = true;
    target->sampleTime = 0;
    target_.store(target);
    if (!setInCycle(true)) {
        detach(target);
        return Attach::refused;
    }
    return Attach::ok;
}

void JackSession::detach(JackRenderTarget* target) {
    JackRenderTarget* expected = target;
    if (!target_.compare_exchange_strong(expected, nullptr))
        return;
    while (rendering_.load())
        std::this_thread::yield();
    {
        std::lock_guard g(changeMutex_);
        onChange_ = nullptr;
    }
    if (!renderAlways_)
        setInCycle(midiWanted_);
}

void JackSession::setMidiWanted(bool wanted) {
    midiWanted_ = wanted;
    if (!renderAlways_ && !target_.load())
        setInCycle(wanted);
}

void JackSession::setMidiInput(JackMidiInput* input) {
    midi_.store(input);
    // Whoever still holds the old input leaves within a cycle or a notification.
    while (rendering_.load() || notifying_.load())
        std::this_thread::yield();
}

jack_client_t* jackSessionClient(const JackSession& session) {
    return session.client();
}

bool jackSessionDead(const JackSession& session) {
    return session.dead();
}

void jackSessionSetMidiInput(JackSession& session, JackMidiInput* input) {
    session.setMidiInput(input);
}

void jackSessionSetMidiWanted(JackSession& session, bool wanted) {
    session.setMidiWanted(wanted);
}

std::vector<JackSink> JackSession::sinks() {
    std::vector<JackSink> result;
    if (dead())
        return result;
    jack_client_t* c = client();
    const char** names = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    if (!names)
        return result;
    for (const char** n = names; *n; ++n) {
        jack_port_t* port = jack_port_by_name(c, *n);
        if (!port || jack_port_is_mine(c, port))
            continue;
        if (!(jack_port_flags(port) & (JackPortIsPhysical | JackPortIsTerminal)))
            continue;
        const std::string client = clientOfPort(port);
        if (client.empty())
            continue;
        auto it =
            std::find_if(result.begin(), result.end(), [&](const JackSink& s) { return s.client == client; });
        if (it == result.end()) {
            result.push_back({client, {}});
            it = result.end() - 1;
        }
        it->ports.emplace_back(*n);
    }
    jack_free(names);
    return result;
}

std::vector<std::string> JackSession::sinkPorts(const std::string& sinkClient) {
    for (auto& sink : sinks())
        if (sink.client == sinkClient)
            return sink.ports;
    return {};
}

namespace {

class JackStream final : public DeviceStream {
public:
    JackStream(std::shared_ptr<JackSession> session, std::string sink)
        : session_(std::move(session)), sink_(std::move(sink)), rate_(session_->sampleRate()) {}
    ~JackStream() override { stop(); }

    std::string start(DeviceRenderer& renderer, std::function<void()> configurationChanged) override {
        if (started_)
            return {};
        if (session_->dead())
            return Lang::text("The JACK server is not running", "Serwer JACK nie działa");
        const std::vector<std::string> ports = session_->sinkPorts(sink_);
        if (ports.empty())
            return Lang::text("The output device is not available", "Urządzenie wyjściowe jest niedostępne");
        target_.renderer = &renderer;
        switch (session_->attach(&target_, std::move(configurationChanged))) {
        case JackSession::Attach::ok:
            break;
        case JackSession::Attach::busy:
            return Lang::text("The JACK output is already in use", "Wyjście JACK jest już używane");
        case JackSession::Attach::refused:
            return Lang::text("The JACK server is not running", "Serwer JACK nie działa");
        }
        started_ = true;
        for (int i = 0; i < 2; ++i) {
            const std::string ours = jack_port_name(session_->port(i));
            const std::string& theirs = ports[std::min<size_t>(i, ports.size() - 1)];
            const int rc = jack_connect(session_->client(), ours.c_str(), theirs.c_str());
            if (rc == 0)
                connections_.emplace_back(ours, theirs);
        }
        return {};
    }

    void stop() override {
        if (!started_)
            return;
        started_ = false;
        session_->detach(&target_);
        if (!session_->dead())
            for (auto& [ours, theirs] : connections_)
                jack_disconnect(session_->client(), ours.c_str(), theirs.c_str());
        connections_.clear();
    }

    double sampleRate() const override { return rate_; }
    uint32_t channelCount() const override { return 2; }
    uint32_t maximumFrames() const override { return JackAudio::kMaximumRenderFrames; }

private:
    std::shared_ptr<JackSession> session_;
    std::string sink_;
    double rate_;
    JackRenderTarget target_;
    bool started_ = false;
    std::vector<std::pair<std::string, std::string>> connections_;
};

} // namespace

JackAudio::JackAudio(std::function<void(uint32_t)> onOverload, std::string clientName,
                     std::function<void()> onBufferSize, bool renderAlways)
    : onOverload_(std::move(onOverload)), clientName_(std::move(clientName)),
      onBufferSize_(std::move(onBufferSize)), renderAlways_(renderAlways) {}

JackAudio::~JackAudio() = default;

bool JackAudio::connect() {
    if (session_ && !session_->dead())
        return true;
    session_.reset();
    session_ = JackSession::open(clientName_, onOverload_, onBufferSize_, renderAlways_);
    return session_ != nullptr;
}

bool JackAudio::connected() const {
    return session_ && !session_->dead();
}

bool JackAudio::alive() {
    if (!connected())
        return false;
    static const bool pipewire = [] {
        Dl_info info{};
        return dladdr(reinterpret_cast<void*>(&jack_client_open), &info) != 0 && info.dli_fname &&
               std::strstr(info.dli_fname, "pipewire") != nullptr;
    }();
    return !(pipewire && session_->stalledFor(kStallSeconds));
}

std::vector<JackSink> JackAudio::sinks() {
    if (!connect())
        return {};
    return session_->sinks();
}

double JackAudio::sampleRate() const {
    return connected() ? session_->sampleRate() : 0;
}

uint32_t JackAudio::bufferSize() const {
    return connected() ? session_->bufferSize() : 0;
}

int JackAudio::setBufferSize(uint32_t frames) {
    if (!connected())
        return -1;
    JackSession& s = *session_;
    const jack_nframes_t current = s.expectedBufferSize();
    if (current == frames)
        return 0;
    if (s.originalBufferSize == 0)
        s.originalBufferSize = current;
    const int rc = s.requestBufferSize(frames);
    if (rc == 0)
        s.ourBufferSize = frames;
    return rc;
}

void JackAudio::restoreBufferSize() {
    if (!connected())
        return;
    JackSession& s = *session_;
    const jack_nframes_t original = s.originalBufferSize;
    const jack_nframes_t ours = s.ourBufferSize;
    s.originalBufferSize = s.ourBufferSize = 0;
    if (original == 0)
        return;
    if (s.expectedBufferSize() != ours)
        return; // back already, or another program chose a size of its own since
    s.requestBufferSize(original);
}

std::string JackAudio::clientName() const {
    return connected() ? std::string(jack_get_client_name(session_->client())) : std::string();
}

std::shared_ptr<JackSession> JackAudio::session() {
    return connect() ? session_ : nullptr;
}

std::unique_ptr<DeviceStream> JackAudio::openStream(const std::string& client, std::string& error) {
    if (!connect()) {
        error = Lang::text("The JACK server is not running", "Serwer JACK nie działa");
        return nullptr;
    }
    return std::make_unique<JackStream>(session_, client);
}

} // namespace tn
