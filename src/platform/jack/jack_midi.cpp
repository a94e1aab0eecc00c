#include "platform/jack/jack_midi.h"

#include "platform/jack/jack_audio.h"
#include "platform/jack/jack_client.h"
#include "platform/ump.h"
#include "platform/wake_thread.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace tn {

namespace {

constexpr size_t kRingBytes = 1 << 16;

// Ring record: this header, then `size` bytes of one JACK MIDI event.
struct EventHeader {
    uint32_t slot;
    uint32_t size;
    uint64_t hostTime;
};

uint64_t monotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool isMidiOutputOfOther(jack_client_t* client, jack_port_t* port) {
    if (!port || jack_port_is_mine(client, port))
        return false;
    const char* type = jack_port_type(port);
    return type && std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) == 0 &&
           (jack_port_flags(port) & JackPortIsOutput);
}

} // namespace

struct JackMidi::Impl {
    MIDIDelivery& delivery;
    std::shared_ptr<JackClientHandle> handle;
    jack_client_t* client = nullptr; // for the callbacks, which never run after the close
    jack_ringbuffer_t* ring = nullptr;
    std::unique_ptr<WakeThread> receiver;

    // Our input ports by slot (connection index - 1). Written on the main thread, read by the
    // process callback; a port once registered stays until the client closes, so the callback
    // never sees a port go away under it.
    std::array<std::atomic<jack_port_t*>, kMaxPorts> ports{};
    std::atomic<int> portLimit{0}; // one past the highest slot in use

    std::atomic<bool> dead{false};
    std::atomic<bool> setupChanged{false};
    std::atomic<uint32_t> dropped{0}; // events that did not fit into the ring

    // Receive thread only.
    std::array<UMPConverter, kMaxPorts> converters;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(kRingBytes);
    EventListBuilder builder;

    // Main thread only.
    std::string portBase = "Tembra In";
    std::map<std::string, int> connections; // source port -> slot

    explicit Impl(MIDIDelivery& d) : delivery(d) {}

    static int process(jack_nframes_t frames, void* arg);
    static void portRegistered(jack_port_id_t id, int registered, void* arg);
    static void portRenamed(jack_port_id_t id, const char*, const char*, void* arg);
    static void shutdown(jack_status_t, const char*, void* arg);
    void receive();
    void noteSetupChange() {
        setupChanged.store(true);
        receiver->wake();
    }
};

int JackMidi::Impl::process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    const int limit = self->portLimit.load(std::memory_order_acquire);
    bool wrote = false;
    uint64_t now = 0;
    for (int slot = 0; slot < limit; ++slot) {
        jack_port_t* port = self->ports[slot].load(std::memory_order_acquire);
        if (!port)
            continue;
        void* buffer = jack_port_get_buffer(port, frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) != 0 || ev.size == 0)
                continue;
            if (jack_ringbuffer_write_space(self->ring) < sizeof(EventHeader) + ev.size) {
                self->dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (now == 0)
                now = monotonicNanoseconds();
            const EventHeader h{static_cast<uint32_t>(slot), static_cast<uint32_t>(ev.size), now};
            jack_ringbuffer_write(self->ring, reinterpret_cast<const char*>(&h), sizeof h);
            jack_ringbuffer_write(self->ring, reinterpret_cast<const char*>(ev.buffer), ev.size);
            wrote = true;
        }
    }
    if (wrote)
        self->receiver->wake();
    return 0;
}

void JackMidi::Impl::portRegistered(jack_port_id_t id, int registered, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    jack_port_t* port = jack_port_by_id(self->client, id);
    // A port that is already gone cannot be looked at; count its departure as a change.
    if (port && !isMidiOutputOfOther(self->client, port))
        return;
    if (!port && registered)
        return;
    self->noteSetupChange();
}

void JackMidi::Impl::portRenamed(jack_port_id_t id, const char*, const char*, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    if (isMidiOutputOfOther(self->client, jack_port_by_id(self->client, id)))
        self->noteSetupChange();
}

// Runs like a signal handler: flags and a semaphore only.
void JackMidi::Impl::shutdown(jack_status_t, const char*, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    noteJackServerGone();
    self->dead.store(true);
    self->setupChanged.store(true);
    self->receiver->wake();
}

void JackMidi::Impl::receive() {
    for (;;) {
        // The callback writes a header and its bytes as two steps; take a record only once both
        // are there (its wake-up follows the second step).
        EventHeader h;
        const size_t available = jack_ringbuffer_read_space(ring);
        if (available < sizeof h)
            break;
        jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&h), sizeof h);
        if (available < sizeof h + h.size)
            break;
        jack_ringbuffer_read_advance(ring, sizeof h);
        const size_t n = std::min<size_t>(h.size, scratch.size());
        jack_ringbuffer_read(ring, reinterpret_cast<char*>(scratch.data()), n);
        if (n < h.size)
            jack_ringbuffer_read_advance(ring, h.size - n);
        if (h.slot >= converters.size())
            continue;
        builder.begin(h.hostTime);
        converters[h.slot].feed(scratch.data(), n, builder);
        if (!builder.empty())
            delivery.deliver(builder.list(), static_cast<uintptr_t>(h.slot) + 1);
    }
    if (setupChanged.exchange(false))
        delivery.setupChanged();
}

std::unique_ptr<JackMidi> JackMidi::open(const std::string& clientName, MIDIDelivery& delivery) {
    silenceJackMessages();
    auto handle = openJackClient(clientName);
    if (!handle)
        return nullptr;
    jack_client_t* client = handle->client;
    auto impl = std::make_unique<Impl>(delivery);
    impl->handle = std::move(handle);
    impl->client = client;
    std::unique_ptr<JackMidi> midi(new JackMidi(std::move(impl)));
    Impl* d = midi->impl_.get();
    d->ring = jack_ringbuffer_create(kRingBytes);
    if (!d->ring)
        return nullptr;
    jack_ringbuffer_mlock(d->ring);
    d->receiver = std::make_unique<WakeThread>([d] { d->receive(); });
    jack_set_process_callback(client, &Impl::process, d);
    jack_set_port_registration_callback(client, &Impl::portRegistered, d);
    jack_set_port_rename_callback(client, &Impl::portRenamed, d);
    jack_on_info_shutdown(client, &Impl::shutdown, d);
    if (jack_activate(client) != 0)
        return nullptr;
    return midi;
}

JackMidi::JackMidi(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

JackMidi::~JackMidi() {
    // No callback runs once the client is closed; then the receive thread can go, and only then
    // the ring it reads.
    if (impl_->handle)
        closeJackClient(*impl_->handle);
    impl_->receiver.reset();
    if (impl_->ring)
        jack_ringbuffer_free(impl_->ring);
}

bool JackMidi::alive() const {
    return !impl_->dead.load() && impl_->handle->client;
}

std::string JackMidi::clientName() const {
    return alive() ? jack_get_client_name(impl_->client) : std::string();
}

std::vector<std::string> JackMidi::sources() {
    std::vector<std::string> result;
    if (!alive())
        return result;
    const char** names = jack_get_ports(impl_->client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    if (!names)
        return result;
    for (const char** n = names; *n; ++n)
        if (isMidiOutputOfOther(impl_->client, jack_port_by_name(impl_->client, *n)))
            result.emplace_back(*n);
    jack_free(names);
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
    if (impl_->connections.count(source))
        disconnect(source);
    jack_port_t* port = impl_->ports[slot].load();
    if (!port) {
        const std::string name = impl_->portBase + " " + std::to_string(refCon);
        port = jack_port_register(impl_->client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (!port)
            return -ENOMEM;
        impl_->ports[slot].store(port, std::memory_order_release);
        if (impl_->portLimit.load() < slot + 1)
            impl_->portLimit.store(slot + 1, std::memory_order_release);
    }
    const int rc = jack_connect(impl_->client, source.c_str(), jack_port_name(port));
    if (rc != 0 && rc != EEXIST)
        return -ENOENT;
    impl_->connections[source] = slot;
    return 0;
}

int JackMidi::disconnect(const std::string& source) {
    auto it = impl_->connections.find(source);
    if (it == impl_->connections.end())
        return -ENOENT;
    if (alive())
        jack_disconnect(impl_->client, source.c_str(), jack_port_name(impl_->ports[it->second].load()));
    impl_->connections.erase(it);
    return 0;
}

} // namespace tn
