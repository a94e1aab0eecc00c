// Placeholder until the test note is built.
#include "host/manager.h"
namespace tn {
void TembraManager::playTestNote() {}
} // namespace tn
