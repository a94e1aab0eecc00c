#include "platform/lv2/urid_map.h"

namespace tn::lv2 {

UridMap::UridMap() {
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); };
    unmap_.handle = this;
    unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<UridMap*>(h)->unmap(u); };
}

LV2_URID UridMap::map(const char* uri) {
    if (!uri)
        return 0;
    std::lock_guard lock(mutex_);
    auto [it, inserted] = ids_.try_emplace(uri, static_cast<LV2_URID>(uris_.size() + 1));
    if (inserted)
        uris_.emplace_back(uri);
    return it->second;
}

const char* UridMap::unmap(LV2_URID urid) {
    std::lock_guard lock(mutex_);
    if (urid == 0 || urid > uris_.size())
        return nullptr;
    return uris_[urid - 1].c_str();
}

} // namespace tn::lv2
