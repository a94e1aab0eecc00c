// Placeholder until metering is built.
#include "host/manager.h"
namespace tn {
void TembraManager::installMeter(const std::shared_ptr<AudioNode>&, int) {}
void TembraManager::updateMeters() {}
} // namespace tn
