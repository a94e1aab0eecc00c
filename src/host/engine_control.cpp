// Placeholder until engine control is built.
#include "host/manager.h"
namespace tn {
void TembraManager::start() {}
void TembraManager::stop() {}
void TembraManager::applyBufferSize() {}
void TembraManager::setBufferSize(AudioObjectID) {}
int TembraManager::actualBufferSize() { return bufferSize; }
std::string TembraManager::latencyText() { return {}; }
void TembraManager::handleConfigurationChange() {}
double TembraManager::deviceRate(AudioObjectID) { return 48000; }
} // namespace tn
