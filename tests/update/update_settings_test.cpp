#include "update/update_settings.h"

#include "update/update_test_support.h"

#include <gtest/gtest.h>

namespace tn {
namespace {

struct StoredCase {
    std::optional<PlistValue> stored;
    bool automatic;
};

TEST(UpdateSettingsTest, OnlyAStoredBooleanTurnsAutomaticChecksOff) {
    const StoredCase cases[] = {
        {std::nullopt, true},        {PlistValue(true), true}, {PlistValue(false), false},
        {PlistValue("false"), true}, {PlistValue(0), true},    {PlistValue(0.0), true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        test::MemoryPreferences preferences;
        if (cases[i].stored)
            preferences.set("updates.automatic", *cases[i].stored);
        VaskUpdateSettings settings(preferences);
        EXPECT_EQ(settings.automatic.get(), cases[i].automatic);
    }
}

TEST(UpdateSettingsTest, EveryAssignmentIsStored) {
    test::MemoryPreferences preferences;
    preferences.set("updates.automatic", "no");
    VaskUpdateSettings settings(preferences);
    int notified = 0;
    Subscription subscription = settings.objectWillChange.subscribe([&] { ++notified; });

    settings.automatic = false;
    EXPECT_EQ(preferences.object("updates.automatic"), PlistValue(false));
    settings.automatic = false;
    EXPECT_EQ(preferences.object("updates.automatic"), PlistValue(false));
    settings.automatic = true;
    EXPECT_EQ(preferences.object("updates.automatic"), PlistValue(true));
    EXPECT_EQ(notified, 3);
}

} // namespace
} // namespace tn
