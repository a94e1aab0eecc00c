#include "update/update_settings.h"

namespace tn {
namespace {

constexpr const char* kAutomaticKey = "updates.automatic";

bool storedAutomatic(const Preferences& preferences) {
    auto value = preferences.object(kAutomaticKey);
    if (value)
        if (const bool* b = value->as<bool>())
            return *b;
    return true;
}

} // namespace

VaskUpdateSettings::VaskUpdateSettings(Preferences& preferences)
    : automatic(objectWillChange, storedAutomatic(preferences)), preferences_(preferences) {
    automatic.onChange([this](const bool&) { preferences_.set(kAutomaticKey, automatic.get()); });
}

} // namespace tn
