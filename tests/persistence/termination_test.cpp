// The termination sequence, run for real in a child process: the plug-in's current state reaches
// its file, the configuration is stored, and the process ends with status 0 without tearing the
// plug-in down.
#include "host/manager.h"
#include "persistence/slot_config.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_components.h"
#include "platform/sim/sim_files.h"
#include "platform/sim/sim_midi.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace tn {
namespace {

constexpr const char* kPluginID = "61756D75-00000001-00000002";

[[noreturn]] void runChild(const std::string& folder) {
    ManualClock clock;
    SimFileStore files;
    PlistPreferences defaults(folder + "/preferences.plist", files);
    StdoutLog log;
    SimComponentManager components;
    SimComponentManager::Component c;
    c.info = {{kMusicDeviceType, 1, 2, 0, 0}, "Sim", "Piano", false};
    components.add(c);
    SimAudioHardware hardware(clock);
    SimDevice device;
    device.uid = "sim:out";
    device.name = "Sim Out";
    hardware.addDevice(device);
    SimMIDIService midi;
    std::string slots = std::string(R"([{"pluginID":")") + kPluginID + R"(","channel":2,"gainDb":-3,"muted":false}])";
    defaults.set("slots", Bytes(slots.begin(), slots.end()));

    // exitProcess left empty: the manager ends the process itself.
    auto manager = TembraManager::create(
        HostServices{clock, clock, defaults, files, log, components, hardware, midi, folder + "/Tembra Nimo", {}, {}, nullptr});
    manager->start();
    clock.runPending();
    auto& slot = *manager->slots->front();
    if (slot.status.get() != SlotStatus::running() || components.units().empty()) _exit(3);
    components.units().front()->setState(PlistDict{{"sound", "bright"}, {"cutoff", 0.75}});
    slot.channel = 5;
    manager->terminate();
    _exit(4); // not reached when the sequence ends the process
}

TEST(Termination, SavesStateAndConfigurationAndExitsWithZero) {
    testing::TempFolder temp("tn-term");
    const std::string& folder = temp.path;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) runChild(folder);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    PosixFileStore files;
    auto state = files.read(folder + "/Tembra Nimo/slot-1.plist");
    ASSERT_TRUE(state);
    EXPECT_EQ(std::string(state->begin(), state->begin() + 8), "bplist00");
    EXPECT_EQ(decodePlist(*state), PlistValue(PlistDict{{"sound", "bright"}, {"cutoff", 0.75}}));

    PlistPreferences prefs(folder + "/preferences.plist", files);
    auto data = prefs.data("slots");
    ASSERT_TRUE(data);
    auto configs = decodeSlotConfigs(std::string(data->begin(), data->end()));
    ASSERT_TRUE(configs);
    ASSERT_EQ(configs->size(), 1u);
    EXPECT_EQ(configs->front().pluginID, kPluginID);
    EXPECT_EQ(configs->front().channel, 5);
    EXPECT_EQ(prefs.string("outputUID"), "sim:out");
}

} // namespace
} // namespace tn
