// Placeholder until the transport clock is built.
#include "transport/transport_clock.h"
namespace tn {
TransportClock::TransportClock(Preferences& d, MainQueue& q, DiagnosticLog& l)
    : defaults_(d), queue_(q), log_(l), state_(new TransportState) {}
TransportClock::~TransportClock() = default;
void TransportClock::setTempo(int) {}
void TransportClock::play() {}
void TransportClock::stopPlaying() {}
void TransportClock::showPosition(double) {}
void TransportClock::start(OutputUnit*, double) {}
void TransportClock::detach() {}
void TransportClock::connect(AudioUnit&) {}
OSStatus TransportClock::renderNotify(void*, uint32_t, const AudioTimeStamp&, uint32_t, uint32_t) { return 0; }
MusicalContext TransportClock::musicalContext(const TransportState&) { return {}; }
TransportStateInfo TransportClock::transportStateInfo(const TransportState&) { return {}; }
} // namespace tn
