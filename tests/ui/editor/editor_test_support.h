#pragma once
// Shared pieces of the editor-window tests: a host manager over the real LV2 component manager
// and the simulated audio and MIDI platform, pumping the manual main queue and the Qt event
// loop together, and measures of the sound a unit renders.
#include "host/manager.h"
#include "platform/lv2/lv2_editor_support.h"
#include "platform/lv2/lv2_test_support.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/sim_midi.h"
#include "support/temp_folder.h"
#include "ui/editor/qt_editor_windows.h"

#include <QCoreApplication>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tn::editortest {

inline const std::string kSynthName = "Vask: Nimo Synth";

// Runs the manual main queue and the Qt event loop until `done` or `seconds` passed.
inline bool pumpUntil(ManualClock& clock, const std::function<bool()>& done, double seconds = 5) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        clock.runPending();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Pumps for `seconds` whatever happens (lets 30 Hz timers run a few turns).
inline void pumpFor(ManualClock& clock, double seconds) {
    pumpUntil(
        clock, [] { return false; }, seconds);
}

// Root mean square of both channels of a rendering.
inline double rmsOf(const std::vector<std::vector<float>>& channels) {
    double sum = 0;
    size_t n = 0;
    for (const auto& c : channels)
        for (float x : c) {
            sum += static_cast<double>(x) * x;
            ++n;
        }
    return n ? std::sqrt(sum / n) : 0;
}

// A sustained note's level: note-on, `frames` rendered, note-off, and the tail rendered away.
inline double noteLevel(AudioUnit& unit, uint32_t frames = 9600) {
    testing::sendMIDI(unit, {0x90, 60, 100});
    auto out = testing::renderUnit(unit, frames);
    testing::sendMIDI(unit, {0x80, 60, 0});
    testing::renderUnit(unit, 48000 * 3);
    return rmsOf(out);
}

// The host manager, stopped, with one simulated output device and the real LV2 instruments
// (the build tree's bundled folder, or `bundledFolder`), editor windows on the Qt side.
struct EditorHost {
    explicit EditorHost(std::string bundledFolder = TN_TEST_BUNDLED_LV2_DIR)
        : defaults(folder.path + "/preferences.plist", files),
          components(bundledFolder, &log), editors(log) {
        SimDevice speakers;
        speakers.uid = "spk";
        speakers.name = "Speakers";
        hardware.addDevice(speakers);
        HostServices services{
            clock,      clock, defaults, files, log, components, hardware, midi, folder.path + "/Tembra Nimo",
            [](int) {}, {},    &editors};
        manager = TembraManager::create(std::move(services));
    }
    ~EditorHost() {
        if (manager)
            manager->stop();
        manager.reset();
    }

    InstrumentSlot& slot() { return *manager->slots.get().front(); }

    std::string pluginID(const std::string& name) const {
        for (const PluginInfo& p : manager->plugins.get())
            if (p.name == name)
                return p.id;
        return {};
    }

    // Chooses the instrument, starts the engine and waits until the instrument runs.
    bool startWith(const std::string& name) {
        const std::string id = pluginID(name);
        EXPECT_FALSE(id.empty()) << name << " is not in the catalogue";
        slot().pluginID = id;
        manager->start();
        return pumpUntil(
            clock, [&] { return slot().status.get() == SlotStatus::running(); }, 10);
    }

    // Presses the window button and waits for the window.
    bool showWindow() {
        manager->showWindow(slot());
        return pumpUntil(clock, [&] { return slot().window != nullptr; });
    }

    Lv2AudioUnit* lv2Unit() {
        return slot().unit ? dynamic_cast<Lv2AudioUnit*>(&slot().unit->audioUnit()) : nullptr;
    }

    testing::TempFolder folder{"tn-editor"}; // first: removed after everything else
    ManualClock clock;
    SimFileStore files;
    PlistPreferences defaults;
    MemoryLog log;
    Lv2ComponentManager components;
    SimAudioHardware hardware{clock};
    SimMIDIService midi;
    editor::QtEditorWindows editors;
    std::shared_ptr<TembraManager> manager;
};

// Saves a picture for a person to look at, when TN_EDITOR_SCREENSHOT_DIR names a folder.
inline void saveScreenshot(const QImage& image, const std::string& name) {
    const char* dir = std::getenv("TN_EDITOR_SCREENSHOT_DIR");
    if (!dir || !*dir)
        return;
    std::filesystem::create_directories(dir);
    image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

} // namespace tn::editortest
