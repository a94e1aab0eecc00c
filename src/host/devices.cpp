// Placeholder until device enumeration is built.
#include "host/manager.h"
namespace tn {
void TembraManager::refreshOutputDevices() {}
} // namespace tn
