// Placeholder until the MIDI client is built.
#include "host/manager.h"
namespace tn {
void TembraManager::setupMIDI() {}
void TembraManager::refreshMIDISources() {}
void TembraManager::connectMIDISources() {}
} // namespace tn
