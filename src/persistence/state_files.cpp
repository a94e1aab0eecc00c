// Plug-in state files: one binary property list per slot in the state folder.
#include "host/manager.h"

namespace tn {

std::string TembraManager::stateFolder() const { return services_.stateFolder; }

std::string TembraManager::stateFile(int slot) const {
    return stateFolder() + "/slot-" + std::to_string(slot + 1) + ".plist";
}

void TembraManager::loadStatesFromDisk() {
    for (const auto& slot : slots.get()) {
        if (slot->pluginID->empty()) continue;
        auto bytes = services_.files.read(stateFile(slot->id));
        if (!bytes) continue;
        auto value = decodePlist(*bytes);
        if (!value) continue;
        if (auto dict = value->as<PlistDict>()) slot->savedState = std::move(*dict);
    }
}

void TembraManager::saveStatesToDisk() {
    services_.files.createDirectories(stateFolder());
    for (const auto& slot : slots.get()) {
        std::optional<Bytes> bytes;
        if (slot->savedState) bytes = encodeBinaryPlist(PlistValue(*slot->savedState));
        if (bytes) services_.files.writeAtomically(stateFile(slot->id), *bytes);
        else services_.files.remove(stateFile(slot->id));
    }
}

void TembraManager::removeStateFile(int slot) { services_.files.remove(stateFile(slot)); }

void TembraManager::saveEverything() {
    for (const auto& slot : slots.get()) {
        if (slot->unit) slot->savedState = slot->unit->audioUnit().fullStateForDocument();
    }
    saveStatesToDisk();
    saveConfig();
}

} // namespace tn
