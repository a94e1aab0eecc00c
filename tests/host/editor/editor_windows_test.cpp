// Which editor a slot's window shows, its size, title and place, and its life, against a
// window system that records what it is asked and answers when the test says so.
#include "host/host_test.h"

#include <thread>

namespace tn::hosttest {
namespace {

struct FakeView : EditorView {
    EditorSize preferred;
    EditorSize frame;
    bool makes = true;
    int made = 0;
    std::function<void()> observer;

    FakeView(EditorSize p, EditorSize f, bool ok = true) : preferred(p), frame(f), makes(ok) {}
    bool makeView() override {
        ++made;
        return makes;
    }
    EditorSize preferredSize() const override { return preferred; }
    EditorSize frameSize() const override { return frame; }
    void setFrame(EditorSize size) override { frame = size; }
    void setFrameObserver(std::function<void()> o) override { observer = std::move(o); }
    // The editor changes its own size.
    void grow(EditorSize size) {
        frame = size;
        if (observer)
            observer();
    }
};

struct FakeWindow : EditorWindow {
    std::shared_ptr<EditorView> view;
    EditorSize size;
    std::string title;
    int cascade = 0;
    int shown = 1; // openWindow shows it
    bool closed = false;
    std::vector<EditorSize> resizes;

    void show() override { ++shown; }
    void close() override { closed = true; }
    EditorSize contentSize() const override { return size; }
    void setContentSize(EditorSize s) override {
        size = s;
        resizes.push_back(s);
    }
};

class FakeEditors : public EditorWindows {
public:
    struct Request {
        int slot;
        std::shared_ptr<AudioUnit> unit;
        std::function<void(std::shared_ptr<EditorView>)> completion;
    };
    std::vector<Request> requests;
    std::shared_ptr<FakeView> factory; // null: the plug-in has no view factory
    std::shared_ptr<FakeView> generic =
        std::make_shared<FakeView>(EditorSize{420, 260}, EditorSize{420, 260});
    std::vector<std::shared_ptr<FakeWindow>> windows;
    int factoryAsked = 0;
    std::string factoryTitle;
    int genericAsked = 0;

    void requestViewController(int slot, std::shared_ptr<AudioUnit> unit,
                               std::function<void(std::shared_ptr<EditorView>)> completion) override {
        requests.push_back({slot, std::move(unit), std::move(completion)});
    }
    std::shared_ptr<EditorView> factoryView(int, const std::shared_ptr<AudioUnit>&,
                                            const std::string& title) override {
        factoryTitle = title;
        ++factoryAsked;
        return factory;
    }
    std::shared_ptr<EditorView> genericView(int, const std::shared_ptr<AudioUnit>&) override {
        ++genericAsked;
        return generic;
    }
    std::shared_ptr<EditorWindow> openWindow(std::shared_ptr<EditorView> view, EditorSize size,
                                             const std::string& title, int cascade) override {
        auto w = std::make_shared<FakeWindow>();
        w->view = std::move(view);
        w->size = size;
        w->title = title;
        w->cascade = cascade;
        windows.push_back(w);
        return w;
    }
};

class EditorWindowsTest : public HostTest {
protected:
    FakeEditors editors;

    void SetUp() override {
        HostTest::SetUp();
        hardware.addDevice(device("spk", "Speakers"));
        components.add(instrument(1, "Acme", "Synth"));
        components.add(instrument(2, "Acme", "Other"));
        HostServices services{
            clock,      clock, defaults, files, log, components, hardware, midi, folder.path + "/Tembra Nimo",
            [](int) {}, {},    &editors};
        manager = TembraManager::create(std::move(services));
        startWith(1);
        ASSERT_TRUE(slot().unit);
    }

    // Presses the window button and answers the request with `controller`.
    void showAndAnswer(std::shared_ptr<EditorView> controller) {
        const size_t before = editors.requests.size();
        manager->showWindow(slot());
        ASSERT_EQ(editors.requests.size(), before + 1);
        editors.requests.back().completion(std::move(controller));
        clock.runPending();
    }

    FakeWindow* slotWindow() { return dynamic_cast<FakeWindow*>(slot().window.get()); }

    // For tables of cases that stop the manager or clear the slot: starts it again and puts
    // instrument 1 back into an emptied slot.
    void reloadAfterTheLastCase() {
        if (!manager->isRunning) {
            manager->start();
            clock.runPending();
        }
        if (slot().pluginID->empty()) {
            slot().pluginID = instrumentID(1);
            clock.runPending();
        }
    }
};

TEST_F(EditorWindowsTest, ControllerIsShownInATitledWindowAtItsSize) {
    auto controller = std::make_shared<FakeView>(EditorSize{400, 300}, EditorSize{10, 10});
    showAndAnswer(controller);
    ASSERT_EQ(editors.windows.size(), 1u);
    FakeWindow& window = *editors.windows[0];
    EXPECT_EQ(window.title, "1: Acme: Synth");
    EXPECT_EQ(window.size, (EditorSize{400, 300}));
    EXPECT_EQ(controller->frame, (EditorSize{400, 300}));
    EXPECT_EQ(window.cascade, 0); // slot 0 stays centred
    EXPECT_EQ(window.view, controller);
    EXPECT_EQ(controller->made, 1);
    EXPECT_EQ(slot().window.get(), &window);
    EXPECT_EQ(slot().viewController, controller);
    EXPECT_EQ(editors.requests[0].unit, slot().unit->unit());
    EXPECT_EQ(editors.factoryAsked + editors.genericAsked, 0);
}

TEST_F(EditorWindowsTest, ContentSizeFromPreferredThenFrameThenFallback) {
    struct Case {
        EditorSize preferred, frame, expected;
    };
    const Case cases[] = {
        {{400, 300}, {10, 10}, {400, 300}},  {{0, 0}, {300, 200}, {300, 200}},
        {{49, 300}, {300, 200}, {300, 200}}, {{300, 49}, {50, 50}, {50, 50}},
        {{0, 0}, {300, 49}, {640, 420}},     {{0, 0}, {0, 0}, {640, 420}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.preferred.width) + "x" + std::to_string(c.preferred.height) + " / " +
                     std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height));
        EXPECT_EQ(editorContentSize(c.preferred, c.frame), c.expected);
        auto controller = std::make_shared<FakeView>(c.preferred, c.frame);
        showAndAnswer(controller);
        ASSERT_TRUE(slotWindow());
        EXPECT_EQ(slotWindow()->size, c.expected);
        EXPECT_EQ(controller->frame, c.expected);
        manager->closeWindow(slot());
    }
}

TEST_F(EditorWindowsTest, EditorKindFallsBackFromControllerToFactoryToGenericView) {
    struct Case {
        const char* name;
        bool controller, controllerMakes, factory, factoryMakes;
        const char* shown; // "controller", "factory" or "generic"
    };
    const Case cases[] = {
        {"controller", true, true, true, true, "controller"},
        {"no controller", false, false, true, true, "factory"},
        {"controller fails", true, false, true, true, "factory"},
        {"no controller, no factory", false, false, false, false, "generic"},
        {"factory fails", false, false, true, false, "generic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller =
            c.controller ? std::make_shared<FakeView>(EditorSize{200, 100}, EditorSize{}, c.controllerMakes)
                         : nullptr;
        editors.factory =
            c.factory ? std::make_shared<FakeView>(EditorSize{}, EditorSize{}, c.factoryMakes) : nullptr;
        showAndAnswer(controller);
        ASSERT_TRUE(slotWindow());
        std::shared_ptr<EditorView> expected =
            std::string(c.shown) == "controller" ? std::shared_ptr<EditorView>(controller)
            : std::string(c.shown) == "factory"  ? std::shared_ptr<EditorView>(editors.factory)
                                                 : editors.generic;
        EXPECT_EQ(slotWindow()->view, expected);
        EXPECT_EQ(slot().viewController, expected);
        if (c.factory && std::string(c.shown) != "controller") {
            EXPECT_EQ(editors.factoryTitle, "1: Acme: Synth");
        }
        manager->closeWindow(slot());
    }
}

TEST_F(EditorWindowsTest, ClosedWindowIsShownAgainWithoutANewRequest) {
    auto controller = std::make_shared<FakeView>(EditorSize{400, 300}, EditorSize{});
    showAndAnswer(controller);
    FakeWindow* window = slotWindow();
    ASSERT_TRUE(window);
    // The user's close button only hides the window; the button brings the same one back.
    manager->showWindow(slot());
    manager->showWindow(slot());
    EXPECT_EQ(editors.requests.size(), 1u);
    EXPECT_EQ(editors.windows.size(), 1u);
    EXPECT_EQ(window->shown, 3);
    EXPECT_EQ(controller->made, 1);
}

TEST_F(EditorWindowsTest, SecondPressWhileTheFirstAnswerIsUnderWayOpensOneWindow) {
    manager->showWindow(slot());
    manager->showWindow(slot());
    ASSERT_EQ(editors.requests.size(), 2u);
    auto first = std::make_shared<FakeView>(EditorSize{400, 300}, EditorSize{});
    auto second = std::make_shared<FakeView>(EditorSize{400, 300}, EditorSize{});
    editors.requests[0].completion(first);
    editors.requests[1].completion(second);
    clock.runPending();
    ASSERT_EQ(editors.windows.size(), 1u);
    EXPECT_EQ(editors.windows[0]->view, first);
    EXPECT_EQ(editors.windows[0]->shown, 2);
    EXPECT_EQ(second->made, 0);
}

TEST_F(EditorWindowsTest, AnswerOnAnotherThreadOpensOnTheMainQueue) {
    manager->showWindow(slot());
    ASSERT_EQ(editors.requests.size(), 1u);
    auto controller = std::make_shared<FakeView>(EditorSize{300, 200}, EditorSize{});
    std::thread([&] { editors.requests[0].completion(controller); }).join();
    EXPECT_TRUE(editors.windows.empty()); // nothing before the main queue turns
    clock.runPending();
    ASSERT_EQ(editors.windows.size(), 1u);
    EXPECT_EQ(controller->made, 1);
}

TEST_F(EditorWindowsTest, AnswerAfterTheUnitWasReplacedOrRemovedIsDropped) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"replaced by another plug-in",
         [this] {
             slot().pluginID = instrumentID(2);
             clock.runPending();
             ASSERT_TRUE(slot().unit);
         }},
        {"reloaded after stop and start",
         [this] {
             manager->stop();
             manager->start();
             clock.runPending();
             ASSERT_TRUE(slot().unit);
         }},
        {"removed by stop", [this] { manager->stop(); }},
        {"slot cleared", [this] { slot().pluginID = std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reloadAfterTheLastCase();
        ASSERT_TRUE(slot().unit);
        editors.requests.clear();
        manager->showWindow(slot());
        ASSERT_EQ(editors.requests.size(), 1u);
        c.change();
        auto late = std::make_shared<FakeView>(EditorSize{300, 200}, EditorSize{});
        const int factoryBefore = editors.factoryAsked, genericBefore = editors.genericAsked;
        editors.requests[0].completion(late);
        clock.runPending();
        EXPECT_TRUE(editors.windows.empty());
        EXPECT_FALSE(slot().window);
        EXPECT_FALSE(slot().viewController);
        EXPECT_EQ(late->made, 0); // the plug-in's UI is never created for a unit that is gone
        EXPECT_EQ(editors.factoryAsked, factoryBefore);
        EXPECT_EQ(editors.genericAsked, genericBefore);
    }
}

TEST_F(EditorWindowsTest, AnswerAfterTheManagerIsGoneDoesNothing) {
    manager->showWindow(slot());
    ASSERT_EQ(editors.requests.size(), 1u);
    auto completion = editors.requests[0].completion;
    editors.requests.clear();
    manager->stop();
    manager.reset();
    auto late = std::make_shared<FakeView>(EditorSize{300, 200}, EditorSize{});
    completion(late);
    clock.runPending();
    EXPECT_TRUE(editors.windows.empty());
    EXPECT_EQ(late->made, 0);
}

TEST_F(EditorWindowsTest, WindowFollowsTheEditorsOwnSizeChanges) {
    auto controller = std::make_shared<FakeView>(EditorSize{360, 200}, EditorSize{});
    showAndAnswer(controller);
    FakeWindow* window = slotWindow();
    ASSERT_TRUE(window);
    controller->grow({360, 320});
    EXPECT_EQ(window->size, (EditorSize{360, 320}));
    controller->grow({360, 320}); // no change: no resize
    controller->grow({49, 400});  // too small in one dimension: ignored
    controller->grow({400, 49});
    EXPECT_EQ(window->resizes, (std::vector<EditorSize>{{360, 320}}));
    controller->grow({50, 50});
    EXPECT_EQ(window->size, (EditorSize{50, 50}));
}

TEST_F(EditorWindowsTest, UnloadingClosesTheWindowAndForgetsIt) {
    struct Case {
        const char* name;
        std::function<void()> unload;
    };
    const Case cases[] = {
        {"stop", [this] { manager->stop(); }},
        {"another plug-in",
         [this] {
             slot().pluginID = instrumentID(2);
             clock.runPending();
         }},
        {"slot cleared", [this] { slot().pluginID = std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reloadAfterTheLastCase();
        auto controller = std::make_shared<FakeView>(EditorSize{300, 200}, EditorSize{});
        showAndAnswer(controller);
        auto window = std::dynamic_pointer_cast<FakeWindow>(slot().window);
        ASSERT_TRUE(window);
        c.unload();
        EXPECT_TRUE(window->closed);
        EXPECT_FALSE(slot().window);
        EXPECT_FALSE(slot().viewController);
        EXPECT_FALSE(controller->observer); // the size observer went with the window
        // After the next load the button builds a new window for the new unit.
        if (slot().unit) {
            const size_t windows = editors.windows.size();
            showAndAnswer(std::make_shared<FakeView>(EditorSize{300, 200}, EditorSize{}));
            EXPECT_EQ(editors.windows.size(), windows + 1);
            EXPECT_NE(slot().window, window);
            manager->closeWindow(slot());
        }
    }
}

TEST_F(EditorWindowsTest, NothingHappensWithoutAUnit) {
    manager->stop();
    manager->showWindow(slot());
    EXPECT_TRUE(editors.requests.empty());
}

} // namespace
} // namespace tn::hosttest
