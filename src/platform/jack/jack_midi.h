#pragma once
// JACK MIDI input: one JACK client (normally "Tembra") with one MIDI input port per connection
// index ("Tembra In 1", "Tembra In 2", ...), so every message keeps the source it came from.
//
// Threads: the public members are main-thread only. The JACK process callback copies incoming
// events into a lock-free ring; our receive thread turns them into universal MIDI packets and
// hands them to the delivery, together with set-up changes (port registration and rename of
// other clients, server shutdown).
#include "platform/midi_delivery.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tn {

class JackMidi {
public:
    // Highest connection index that gets a port of its own.
    static constexpr int kMaxPorts = 256;

    // Opens the client without starting a server; null when no server is reachable.
    static std::unique_ptr<JackMidi> open(const std::string& clientName, MIDIDelivery& delivery);
    // Closes the client; afterwards the delivery is not called again.
    ~JackMidi();
    JackMidi(const JackMidi&) = delete;
    JackMidi& operator=(const JackMidi&) = delete;

    // False once the server has gone away.
    bool alive() const;
    std::string clientName() const;
    // Full names of the MIDI output ports of every other client, in the server's order.
    std::vector<std::string> sources();
    // Base name of our input ports; port k is named "<base> <k>".
    void setPortName(const std::string& base);
    // Connects the source port to our port for `refCon` (1 ... kMaxPorts), creating that port on
    // first use. 0 on success, else a negative errno.
    int connect(const std::string& source, uintptr_t refCon);
    // 0 on success, -ENOENT when the source is not connected.
    int disconnect(const std::string& source);

    struct Impl;

private:
    explicit JackMidi(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tn
