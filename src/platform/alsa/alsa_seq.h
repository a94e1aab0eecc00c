#pragma once
// ALSA sequencer MIDI input: one sequencer client (normally "Tembra") with one input port
// (normally "Tembra In"). Readable ports of the other clients (not the system client) are the
// sources; a connection is a subscription from a source to our port.
//
// Threads: the public members are main-thread only. Our receive thread reads the sequencer,
// turns events into universal MIDI packets and hands them to the delivery with the reference
// value of their connection (0 for a subscription someone else made to our port), and reports
// port start, exit and change announcements of other clients as set-up changes.
#include "platform/midi_delivery.h"

#include <memory>
#include <string>
#include <vector>

namespace tn {

class AlsaSeq {
public:
    struct Source {
        std::string clientName;
        std::string portName;
        int client = 0;
        int port = 0;
    };

    // Opens the sequencer (non-blocking) as a client named `clientName`; null with `error` set
    // to a negative errno when that fails (for example -ENOENT without /dev/snd/seq).
    static std::unique_ptr<AlsaSeq> open(const std::string& clientName, MIDIDelivery& delivery, int& error);
    // Closes the client; afterwards the delivery is not called again.
    ~AlsaSeq();
    AlsaSeq(const AlsaSeq&) = delete;
    AlsaSeq& operator=(const AlsaSeq&) = delete;

    int clientID() const;
    // Creates our input port and subscribes it to the system announcements. 0 or a negative errno.
    int createInputPort(const std::string& name);
    bool hasInputPort() const;
    // Readable, subscribable, exported ports of every other client except the system client.
    std::vector<Source> sources();
    // Subscribes the source to our port; its events then arrive with `refCon`. 0 or negative errno.
    int connect(int client, int port, uintptr_t refCon);
    int disconnect(int client, int port);

    struct Impl;

private:
    explicit AlsaSeq(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Sends libasound's error messages nowhere (a machine without sound hardware would otherwise
// print them on every refresh). Idempotent.
void silenceAlsaMessages();

} // namespace tn
