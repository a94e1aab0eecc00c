#pragma once
// URID map and unmap shared by every plug-in of one LV2 world. Thread-safe: plug-ins call it
// from their instantiation, worker and main threads (a mutex; never from our render path).
#include <lv2/urid/urid.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tn::lv2 {

class UridMap {
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    // 0 for a null URI; otherwise the same id for the same URI, from 1 upwards.
    LV2_URID map(const char* uri);
    // The URI of `urid`, or null when it was never handed out. Valid as long as the map lives.
    const char* unmap(LV2_URID urid);

    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::deque<std::string> uris_; // index = urid - 1; a deque keeps the strings in place
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
};

} // namespace tn::lv2
