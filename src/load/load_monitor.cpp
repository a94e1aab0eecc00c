// Placeholder until the load monitor is built.
#include "load/load_monitor.h"
namespace tn {
LoadMonitor::LoadMonitor(AudioHardware& h, MainQueue& q, Clock& c) : hardware_(h), queue_(q), clock_(c) {}
LoadMonitor::~LoadMonitor() = default;
void LoadMonitor::start(OutputUnit*, AudioObjectID, double) {}
void LoadMonitor::stop() {}
void LoadMonitor::tick() {}
OSStatus LoadMonitor::renderNotify(void*, uint32_t, const AudioTimeStamp&, uint32_t, uint32_t) { return 0; }
} // namespace tn
