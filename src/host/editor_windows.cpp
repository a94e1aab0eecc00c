// Editor windows are drawn by the Qt side; the host decides when they open and close.
#include "host/manager.h"
namespace tn {

void TembraManager::showWindow(InstrumentSlot& slot) {
    if (!slot.unit || !services_.editors) return;
    services_.editors->showWindow(slot);
}

void TembraManager::closeWindow(InstrumentSlot& slot) {
    if (services_.editors) services_.editors->closeWindow(slot);
    slot.window.reset();
    slot.viewController.reset();
}

} // namespace tn
