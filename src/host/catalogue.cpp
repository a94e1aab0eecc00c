// Placeholder until the catalogue is built.
#include "host/manager.h"
namespace tn {
void TembraManager::scanPlugins() {}
} // namespace tn
