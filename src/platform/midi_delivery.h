#pragma once
// What a MIDI backend (ALSA sequencer, JACK MIDI) hands to the service that combines them.
// Both calls come from the backend's receive thread, never from a real-time thread.
#include "platform/midi.h"

#include <cstdint>

namespace tn {

class MIDIDelivery {
public:
    virtual ~MIDIDelivery() = default;
    // Messages from the connection made with `refCon`.
    virtual void deliver(const MIDIEventList& list, uintptr_t refCon) = 0;
    // The backend's set of sources may have changed.
    virtual void setupChanged() = 0;
};

} // namespace tn
