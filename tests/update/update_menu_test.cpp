#include "update/update_menu.h"

#include "platform/sim/manual_clock.h"
#include "update/update_checker.h"
#include "update/update_test_support.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace tn {
namespace {

class UpdateMenuTest : public ::testing::Test {
protected:
    std::unique_ptr<VaskUpdateChecker> makeChecker(bool polish, bool sandboxed) {
        VaskUpdateChecker::Options options;
        options.isPolish = [polish] { return polish; };
        options.environment = [sandboxed](const std::string& name) -> std::optional<std::string> {
            if (sandboxed && name == "APP_SANDBOX_CONTAINER_ID")
                return "com.vask.tembra-nimo";
            return std::nullopt;
        };
        options.presenter = alerts;
        return std::make_unique<VaskUpdateChecker>(preferences, clock, clock, server.url(), options);
    }

    test::MemoryPreferences preferences;
    ManualClock clock;
    test::FeedServer server;
    std::shared_ptr<test::RecordingPresenter> alerts = std::make_shared<test::RecordingPresenter>();
    QMenu menu;
};

TEST_F(UpdateMenuTest, AddsTheCheckAndTheAutomaticToggle) {
    auto checker = makeChecker(false, false);
    menu.addAction("About Vask Tembra Nimo");
    QList<QAction*> items = addUpdateMenuItems(&menu, *checker);

    ASSERT_EQ(items.size(), 2);
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[1], items[0]);
    EXPECT_EQ(items[0]->text(), QString::fromUtf8("Check for Updates\u2026"));
    EXPECT_FALSE(items[0]->isCheckable());
    EXPECT_EQ(items[1]->text(), QStringLiteral("Check Automatically"));
    EXPECT_TRUE(items[1]->isCheckable());
    EXPECT_TRUE(items[1]->isChecked());

    items[0]->trigger();
    EXPECT_TRUE(checker->running());
    EXPECT_TRUE(test::waitUntil([&] { return !checker->running(); }));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(UpdateMenuTest, PolishTexts) {
    auto checker = makeChecker(true, false);
    QList<QAction*> items = addUpdateMenuItems(&menu, *checker);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QString::fromUtf8("Sprawdź uaktualnienia\u2026"));
    EXPECT_EQ(items[1]->text(), QString::fromUtf8("Sprawdzaj automatycznie"));
}

TEST_F(UpdateMenuTest, ToggleAndSettingFollowEachOther) {
    preferences.set("updates.automatic", false);
    auto checker = makeChecker(false, false);
    QAction* toggle = addUpdateMenuItems(&menu, *checker).at(1);
    EXPECT_FALSE(toggle->isChecked());

    toggle->trigger();
    EXPECT_TRUE(checker->settings().automatic.get());
    EXPECT_EQ(preferences.object("updates.automatic"), PlistValue(true));

    checker->settings().automatic = false;
    EXPECT_TRUE(test::waitUntil([&] { return !toggle->isChecked(); }));
    EXPECT_EQ(preferences.object("updates.automatic"), PlistValue(false));
}

TEST_F(UpdateMenuTest, SandboxedProcessHasNoUpdateItems) {
    auto checker = makeChecker(false, true);
    EXPECT_TRUE(addUpdateMenuItems(&menu, *checker).isEmpty());
    EXPECT_TRUE(menu.actions().isEmpty());
}

} // namespace
} // namespace tn
