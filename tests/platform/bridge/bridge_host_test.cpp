// The bridge under a real TembraManager: the LV2 component manager with the bridge installed,
// simulated audio hardware whose cycles the test drives, and the manual clock for the main
// queue. Instantiation runs on real threads and in a real helper process, so the tests pump the
// main queue until the slot settles.
#include "bridge_test_support.h"

#include "core/lang.h"
#include "host/manager.h"
#include "platform/preferences.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/sim_midi.h"
#include "support/temp_folder.h"

#include <algorithm>

namespace tn::bridgetest {
namespace {

// The load monitor's tick, which checks the units: every 0.25 s, at the level meter's tick nearest
// (up to half a meter tick later) while the meter runs.
constexpr double kUnitCheckTick = 0.25 + 1 / 30.0;
constexpr uint32_t kFrames = 256;

class BridgeHost : public ::testing::Test {
protected:
    testing::TempFolder folder{"tn-bridge"};
    ManualClock clock;
    SimFileStore files;
    PlistPreferences defaults{folder.path + "/preferences.plist", files};
    MemoryLog log;
    std::unique_ptr<Lv2ComponentManager> components;
    SimAudioHardware hardware{clock};
    SimMIDIService midi;
    std::shared_ptr<TembraManager> manager; // last: goes before the services it uses

    void SetUp() override {
        Lang::overrideForTesting(false);
        useTestPlugins();
        components = std::make_unique<Lv2ComponentManager>(TN_TEST_BUNDLED_LV2_DIR, &log);
        installBridge(*components, BridgeOptions{{}, &log});
        SimDevice speakers;
        speakers.uid = "spk";
        speakers.name = "Speakers";
        speakers.nominalRate = 48000;
        speakers.bufferFrames = kFrames;
        hardware.addDevice(speakers);
        HostServices services{clock,      clock, defaults,
                              files,      log,   *components,
                              hardware,   midi,  folder.path + "/Tembra Nimo",
                              [](int) {}, {},    nullptr};
        manager = TembraManager::create(std::move(services));
    }

    void TearDown() override {
        if (manager)
            manager->stop();
        manager.reset();
        Lang::overrideForTesting(false);
    }

    InstrumentSlot& slot() { return *manager->slots.get().front(); }

    void choose(const std::string& name) {
        const auto& list = manager->plugins.get();
        auto it = std::find_if(list.begin(), list.end(), [&](const PluginInfo& p) { return p.name == name; });
        std::string names;
        for (const auto& p : list)
            names += " [" + p.name + "]";
        ASSERT_NE(it, list.end()) << name << " is not in the catalogue:" << names;
        slot().pluginID = it->id;
    }

    // Runs the main queue until the slot is no longer loading (20 s at most).
    bool settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            clock.runPending();
            if (slot().status.get().kind != SlotStatus::Kind::loading)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::shared_ptr<BridgeAudioUnit> bridgeUnit() {
        return slot().unit ? std::dynamic_pointer_cast<BridgeAudioUnit>(slot().unit->unit()) : nullptr;
    }

    SimDeviceStream& stream() { return *hardware.stream(); }

    float lastPeak() {
        float peak = 0;
        for (uint32_t c = 0; c < stream().channelCount(); ++c)
            for (uint32_t i = 0; i < stream().lastFrames(); ++i)
                peak = std::max(peak, std::fabs(stream().output(c)[i]));
        return peak;
    }

    // Renders cycles until one is answered by the helper in time (ten at most): on a loaded
    // machine a cycle may now and then miss its time, and a missed cycle is silence by design.
    bool cycleAnswered(const std::shared_ptr<BridgeAudioUnit>& unit) {
        for (int i = 0; i < 10; ++i) {
            const uint64_t before = unit->answeredCycles();
            if (!stream().cycle(kFrames))
                return false;
            if (unit->answeredCycles() > before)
                return true;
        }
        return false;
    }

    // Renders cycles until the loaded unit reports its failure (10 s at most); false if it never does.
    bool cycleUntilUnitFails(const std::shared_ptr<BridgeAudioUnit>& unit) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!unit->hasFailed()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            stream().cycle(kFrames);
            if (unit->missedCycles() * kFrames / 48000.0 > BridgeAudioUnit::kHangSeconds)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    bool logged(const std::string& line) const { return log.contains(line); }
    std::string logText() const {
        std::string text;
        for (const auto& l : log.lines())
            text += "\n  " + l;
        return text;
    }
    bool loggedStartingWith(const std::string& prefix) const {
        for (const auto& l : log.lines())
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(BridgeHost, InProcessFailureThenOutOfProcessSuccessRuns) {
    choose("Vask Tests: Faulty Out Of Process");
    manager->start();
    ASSERT_TRUE(settle());
    EXPECT_EQ(slot().status.get(), SlotStatus::running());
    EXPECT_EQ(slot().loadedName.get(), "Vask Tests: Faulty Out Of Process");
    EXPECT_TRUE(logged("Slot 1: w procesie się nie udało, próba poza procesem…"));
    EXPECT_TRUE(logged("Slot 1: Vask Tests: Faulty Out Of Process (osobny proces)"));
    auto unit = bridgeUnit();
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->maximumFramesToRender(), 4096u);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(stream().cycle(kFrames));
    ASSERT_TRUE(cycleAnswered(unit));
    EXPECT_GT(lastPeak(), 0.1f) << "the out-of-process instrument plays through the engine";
}

TEST_F(BridgeHost, CrashInRunLeavesTheHostRunningAndStartAfterStopTriesAgain) {
    choose("Vask Tests: Faulty Crash"); // raises SIGSEGV in its ninth run()
    manager->start();
    ASSERT_TRUE(settle());
    ASSERT_EQ(slot().status.get(), SlotStatus::running());
    auto unit = bridgeUnit();
    ASSERT_TRUE(unit);
    const pid_t firstHelper = unit->helperPid();

    ASSERT_TRUE(cycleUntilUnitFails(unit));
    ASSERT_TRUE(stream().cycle(kFrames));
    EXPECT_EQ(lastPeak(), 0.f);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own handler reports at length and turns the signal into an exit status.
    EXPECT_TRUE(loggedStartingWith("Osobny proces wtyczki Faulty Crash zakończył się: ") ||
                loggedStartingWith("Osobny proces wtyczki Faulty Crash nie odpowiada"));
#else
    EXPECT_TRUE(loggedStartingWith("Osobny proces wtyczki Faulty Crash zakończył się: sygnał 11 (SIGSEGV)"))
        << logText();
#endif

    clock.advance(kUnitCheckTick);
    EXPECT_EQ(slot().status.get(), SlotStatus::failed("The plug-in stopped working"));
    EXPECT_TRUE(logged("Slot 1: wtyczka przestała działać – The plug-in stopped working"));
    EXPECT_FALSE(slot().unit);
    unit.reset();
    EXPECT_FALSE(processAlive(firstHelper));
    EXPECT_TRUE(manager->isRunning.get());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(stream().cycle(kFrames)) << "the host goes on rendering";
    EXPECT_EQ(lastPeak(), 0.f);

    manager->stop();
    manager->start();
    ASSERT_TRUE(settle());
    EXPECT_EQ(slot().status.get(), SlotStatus::running());
    auto again = bridgeUnit();
    ASSERT_TRUE(again);
    EXPECT_NE(again->helperPid(), firstHelper);
    ASSERT_TRUE(cycleAnswered(again));
    EXPECT_GT(lastPeak(), 0.1f);
}

TEST_F(BridgeHost, StopRightAfterACrashKeepsTheSavedSound) {
    choose("Vask Tests: Faulty Crash");
    manager->start();
    ASSERT_TRUE(settle());
    manager->stop();
    const std::optional<PlistDict> saved = slot().savedState;
    ASSERT_TRUE(saved) << "the helper's state was captured at the stop";

    manager->start();
    ASSERT_TRUE(settle());
    auto unit = bridgeUnit();
    ASSERT_TRUE(unit);
    ASSERT_TRUE(cycleUntilUnitFails(unit));
    // Stopped before the unit check noticed the failure: the state can no longer be read.
    manager->stop();
    EXPECT_EQ(slot().savedState, saved);
}

TEST_F(BridgeHost, HangFailsTheSlotAndIsReported) {
    choose("Vask Tests: Faulty Hang"); // never returns from its ninth run()
    manager->start();
    ASSERT_TRUE(settle());
    auto unit = bridgeUnit();
    ASSERT_TRUE(unit);

    ASSERT_TRUE(cycleUntilUnitFails(unit));
    const double missedSeconds = unit->missedCycles() * kFrames / 48000.0;
    EXPECT_GE(missedSeconds, BridgeAudioUnit::kHangSeconds);
    EXPECT_LT(missedSeconds, BridgeAudioUnit::kHangSeconds + 1.0);
    EXPECT_GE(bridgeMissedCycles(), unit->missedCycles());
    EXPECT_TRUE(
        loggedStartingWith("Osobny proces wtyczki Faulty Hang: cykle bez odpowiedzi w czasie (cisza): "));
    EXPECT_TRUE(loggedStartingWith("Osobny proces wtyczki Faulty Hang nie odpowiada od 1 s – zatrzymany"));

    clock.advance(kUnitCheckTick);
    EXPECT_EQ(slot().status.get(), SlotStatus::failed("The plug-in stopped working"));
    EXPECT_TRUE(manager->isRunning.get());
    ASSERT_TRUE(stream().cycle(kFrames));
    EXPECT_EQ(lastPeak(), 0.f);
}

TEST_F(BridgeHost, OutOfProcessFailureIsFinalAndInTheHostsLanguage) {
    struct Case {
        bool polish;
        std::string message;
    };
    for (const Case& c : {Case{false, "The plug-in could not be instantiated at 48000 Hz"},
                          Case{true, "Nie udało się utworzyć wtyczki przy 48000 Hz"}}) {
        SCOPED_TRACE(c.message);
        Lang::overrideForTesting(c.polish);
        log.clear();
        choose("Vask Tests: Faulty Refuse");
        manager->start();
        ASSERT_TRUE(settle());
        EXPECT_EQ(slot().status.get(), SlotStatus::failed(c.message));
        EXPECT_TRUE(logged("Slot 1: w procesie się nie udało, próba poza procesem…"));
        EXPECT_TRUE(logged("Slot 1: błąd ładowania " + c.message));
        manager->stop();
    }
}

TEST_F(BridgeHost, SandboxedHostLoadsOutOfProcessAtOnce) {
    // The sandbox test is computed once per process, so it runs in a child with the variable set.
    const int status = runChildTest("BridgeHostChild.DISABLED_SandboxedHostLoadsOutOfProcessAtOnce",
                                    {"TN_BRIDGE_CHILD=1", "APP_SANDBOX_CONTAINER_ID=tembra-nimo-test"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

class BridgeHostChild : public BridgeHost {};

TEST_F(BridgeHostChild, DISABLED_SandboxedHostLoadsOutOfProcessAtOnce) {
    if (!isChild())
        GTEST_SKIP() << "runs in a child of BridgeHost";
    ASSERT_TRUE(TembraManager::isSandboxed());
    struct Case {
        std::string name;
        bool outOfProcess;
    };
    // The faulty instrument lies outside the bundled folder, the bundled instrument inside it.
    for (const Case& c : {Case{"Vask Tests: Faulty Out Of Process", true}, Case{"Vask: Nimo Synth", false}}) {
        SCOPED_TRACE(c.name);
        log.clear();
        choose(c.name);
        manager->start();
        ASSERT_TRUE(settle());
        EXPECT_EQ(slot().status.get(), SlotStatus::running());
        EXPECT_FALSE(logged("Slot 1: w procesie się nie udało, próba poza procesem…"));
        EXPECT_TRUE(logged("Slot 1: " + c.name + (c.outOfProcess ? " (osobny proces)" : "")));
        EXPECT_EQ(bridgeUnit() != nullptr, c.outOfProcess);
        manager->stop();
    }
}

} // namespace
} // namespace tn::bridgetest
