#pragma once
// Preferences kept in memory, for tests that need no file behind them. Tests read and seed
// `values` directly; `writes` lists the keys assigned through set(), in order.
#include "platform/preferences.h"

#include <optional>
#include <string>
#include <vector>

namespace tn::testing {

class MemoryPreferences final : public Preferences {
public:
    std::optional<PlistValue> object(const std::string& key) const override {
        auto it = values.find(key);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    void set(const std::string& key, PlistValue value) override {
        values[key] = std::move(value);
        writes.push_back(key);
    }
    void remove(const std::string& key) override { values.erase(key); }
    bool flush() override { return true; }

    PlistDict values;
    std::vector<std::string> writes;
};

} // namespace tn::testing
