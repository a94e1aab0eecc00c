#include "platform/jack/jack_midi.h"

#include "platform/jack/jack_audio.h"
#include "platform/jack/jack_client.h"
#include "platform/linux/ump.h"
#include "platform/linux/wake_thread.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace tn {

namespace {

bool isMidiOutputOfOther(jack_client_t* client, jack_port_t* port) {
    if (!port || jack_port_is_mine(client, port))
        return false;
    const char* type = jack_port_type(port);
    return type && std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) == 0 &&
           (jack_port_flags(port) & JackPortIsOutput);
}

} // namespace

struct JackMidi::Impl final : JackMidiInput {
    MIDIDelivery& delivery;
    std::shared_ptr<JackSession> session;
    jack_client_t* client = nullptr;
    std::unique_ptr<WakeThread> notifier;

    // Our input ports by slot (connection index - 1). Written on the main thread, read by the
    // process callback; a port once registered stays until the client closes, so the callback
    // never sees a port go away under it.
    std::array<std::atomic<jack_port_t*>, kMaxPorts> ports{};
    std::atomic<int> portLimit{0}; // one past the highest slot in use

    std::atomic<bool> dead{false};
    std::atomic<bool> setupChanged{false};

    // Render thread only.
    std::array<UMPConverter, kMaxPorts> converters;
    EventListBuilder builder;

    // The other clients' MIDI outputs, in the server's order.
    std::vector<std::string> listSources() const {
        std::vector<std::string> result;
        const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        if (!names)
            return result;
        for (const char** n = names; *n; ++n)
            if (isMidiOutputOfOther(client, jack_port_by_name(client, *n)))
                result.emplace_back(*n);
        jack_free(names);
        return result;
    }
    // What JackMidi::sources() answered last.
    std::vector<std::string> listed() const {
        std::lock_guard g(listedMutex);
        return lastListed;
    }
    mutable std::mutex listedMutex;
    std::vector<std::string> lastListed;

    // Main thread only.
    std::string portBase = "Tembra In";
    std::map<std::string, int> connections; // source port -> slot

    explicit Impl(MIDIDelivery& d) : delivery(d) {}

    void cycle(uint32_t frames, uint64_t hostTime, double rate, int64_t sampleTime) override;
    void portChanged(uint32_t id, bool registered) override {
        jack_port_t* port = jack_port_by_id(client, id);
        // A port that is already gone cannot be looked at; count its departure as a change.
        if (port && !isMidiOutputOfOther(client, port))
            return;
        if (!port && registered)
            return;
        setupChanged.store(true);
        notifier->wake();
    }
    void portsMayHaveChanged() override {
        if (listSources() == listed())
            return;
        setupChanged.store(true);
        notifier->wake();
    }
    void serverGone() override {
        dead.store(true);
        setupChanged.store(true);
        notifier->wake();
    }
    void notify() {
        if (setupChanged.exchange(false))
            delivery.setupChanged();
    }

    // Main thread. Drops one connection of ours (the server's side only while it lives).
    void drop(std::map<std::string, int>::iterator it) {
        if (!jackSessionDead(*session))
            jack_disconnect(client, it->first.c_str(), jack_port_name(ports[it->second].load()));
        connections.erase(it);
    }
    // Main thread. In the cycle exactly while a source is connected (when no stream plays).
    void followConnections() {
        if (!jackSessionDead(*session))
            jackSessionSetMidiWanted(*session, !connections.empty());
    }
};

// Render thread: every event of every port, in port order, each as its own list (one event, one
// time). No allocation: the builder keeps its storage.
void JackMidi::Impl::cycle(uint32_t frames, uint64_t hostTime, double rate, int64_t sampleTime) {
    const int limit = portLimit.load(std::memory_order_acquire);
    const double nsPerFrame = rate > 0 ? 1e9 / rate : 0;
    for (int slot = 0; slot < limit; ++slot) {
        jack_port_t* port = ports[slot].load(std::memory_order_acquire);
        if (!port)
            continue;
        void* buffer = jack_port_get_buffer(port, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size == 0)
                continue;
            const jack_nframes_t at = std::min<jack_nframes_t>(ev.time, frames - 1);
            builder.begin(hostTime + static_cast<uint64_t>(at * nsPerFrame),
                          sampleTime == kNoSampleTime ? kNoSampleTime : sampleTime + at);
            converters[slot].feed(ev.buffer, ev.size, builder);
            if (!builder.empty())
                delivery.deliver(builder.list(), static_cast<uintptr_t>(slot) + 1);
        }
    }
}

std::unique_ptr<JackMidi> JackMidi::open(JackAudio& audio, MIDIDelivery& delivery) {
    auto session = audio.session();
    if (!session || jackSessionDead(*session))
        return nullptr;
    auto impl = std::make_unique<Impl>(delivery);
    impl->session = std::move(session);
    impl->client = jackSessionClient(*impl->session);
    Impl* d = impl.get();
    d->notifier = std::make_unique<WakeThread>([d] { d->notify(); }, "tn-midi-notify");
    jackSessionSetMidiInput(*d->session, d);
    return std::unique_ptr<JackMidi>(new JackMidi(std::move(impl)));
}

JackMidi::JackMidi(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

JackMidi::~JackMidi() {
    // Our ports stay on the audio client until it closes; once we are detached no callback
    // reaches us, and the helper thread can go.
    jackSessionSetMidiInput(*impl_->session, nullptr);
    if (!jackSessionDead(*impl_->session)) {
        for (auto& port : impl_->ports)
            if (jack_port_t* p = port.load())
                jack_port_unregister(impl_->client, p);
        jackSessionSetMidiWanted(*impl_->session, false);
    }
    impl_->notifier.reset();
}

bool JackMidi::alive() const {
    return !impl_->dead.load() && !jackSessionDead(*impl_->session);
}

std::string JackMidi::clientName() const {
    return alive() ? jack_get_client_name(impl_->client) : std::string();
}

std::vector<std::string> JackMidi::sources() {
    if (!alive())
        return {};
    std::vector<std::string> result = impl_->listSources();
    std::lock_guard g(impl_->listedMutex);
    impl_->lastListed = result;
    return result;
}

void JackMidi::setPortName(const std::string& base) {
    impl_->portBase = base;
}

int JackMidi::connect(const std::string& source, uintptr_t refCon) {
    if (!alive())
        return -ENOTCONN;
    if (refCon < 1 || refCon > static_cast<uintptr_t>(kMaxPorts))
        return -EINVAL;
    const int slot = static_cast<int>(refCon) - 1;
    // Moving a source to another slot: the client stays in the cycle meanwhile.
    if (auto it = impl_->connections.find(source); it != impl_->connections.end())
        impl_->drop(it);
    jack_port_t* port = impl_->ports[slot].load();
    if (!port) {
        const std::string name = impl_->portBase + " " + std::to_string(refCon);
        port = jack_port_register(impl_->client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!port) {
            impl_->followConnections();
            return -ENOMEM;
        }
        impl_->ports[slot].store(port, std::memory_order_release);
        if (impl_->portLimit.load() < slot + 1)
            impl_->portLimit.store(slot + 1, std::memory_order_release);
    }
    const int rc = jack_connect(impl_->client, source.c_str(), jack_port_name(port));
    if (rc == 0 || rc == EEXIST)
        impl_->connections[source] = slot;
    impl_->followConnections();
    return rc == 0 || rc == EEXIST ? 0 : -ENOENT;
}

int JackMidi::disconnect(const std::string& source) {
    auto it = impl_->connections.find(source);
    if (it == impl_->connections.end())
        return -ENOENT;
    impl_->drop(it);
    impl_->followConnections();
    return 0;
}

} // namespace tn
