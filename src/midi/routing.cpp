// Placeholder until routing is built.
#include "host/manager.h"
namespace tn {
void TembraManager::rebuildMIDIRoutes() {}
void TembraManager::handleMIDI(const MIDIEventList&, int) {}
void TembraManager::forward(uint8_t, uint8_t, uint8_t, int) {}
void TembraManager::send(const MIDIRoute&, uint8_t, uint8_t, uint8_t, int) {}
void TembraManager::flash(int) {}
} // namespace tn
