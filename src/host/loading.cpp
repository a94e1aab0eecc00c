// Placeholder until loading is built (slotPluginChanged is final).
#include "host/manager.h"
namespace tn {
void TembraManager::load(InstrumentSlot&) {}
void TembraManager::instantiate(const PluginInfo&, InstrumentSlot&, bool, uint64_t) {}
void TembraManager::attach(std::shared_ptr<AudioUnit>, InstrumentSlot&, const std::string&, bool) {}
void TembraManager::unload(InstrumentSlot& slot, bool saveState) {
    if (saveState && slot.unit) slot.savedState = slot.unit->audioUnit().fullStateForDocument();
}
void TembraManager::slotUnitFailed(InstrumentSlot&, const std::string&) {}

void TembraManager::slotPluginChanged(InstrumentSlot& slot) {
    removeStateFile(slot.id);
    saveConfig();
    if (isRunning) {
        load(slot);
    } else {
        slot.status = slot.pluginID->empty() ? SlotStatus::empty() : SlotStatus::idle();
    }
}
} // namespace tn
