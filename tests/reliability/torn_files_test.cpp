// Settings and the instrument's state rewritten by a child process through the manager's own
// paths (saveConfig, Stop, the termination save), killed with SIGKILL at random moments. After
// every kill both files are whole — the old or the new content, never a mix — and a manager
// started on the folder takes the instrument, its level and its sound from them.
#include "reliability/saved_sound.h"

#include "host/manager.h"
#include "persistence/slot_config.h"
#include "platform/file_store.h"
#include "platform/preferences.h"
#include "support/host_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tn::reliability {
namespace {

constexpr int kKills = 40;

// Starts the loop and waits for its "ready" line; -1 when it did not start.
pid_t startLoop(const std::string& folder) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = TN_SAVE_LOOP;
    std::string dir = folder;
    char* argv[] = {program.data(), dir.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string seen;
    char c;
    while (rc == 0 && seen.find("ready\n") == std::string::npos && read(out[0], &c, 1) == 1)
        seen += c;
    close(out[0]); // later writes to standard output are not needed (the loop writes none)
    return rc == 0 && seen.find("ready\n") != std::string::npos ? pid : -1;
}

std::optional<Bytes> readFile(const std::string& path) {
    return PosixFileStore().read(path);
}

TEST(TornFiles, KilledWhileSavingLeavesWholeSettingsAndStateFiles) {
    tn::testing::TempFolder folder{"tn-torn"};
    const std::string preferences = folder.path + "/preferences.plist";
    const std::string state = folder.path + "/Tembra Nimo/slot-1.plist";
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayUs(0, 60000);

    int statesSeen = 0;
    uint64_t lastGeneration = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t pid = startLoop(folder.path);
        ASSERT_GT(pid, 0) << "the save loop did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the loop ended by itself, status " << status;

        // Settings: a whole property list whose slot record decodes.
        auto bytes = readFile(preferences);
        ASSERT_TRUE(bytes) << "kill " << kill << ": no settings file";
        auto root = decodePlist(*bytes);
        ASSERT_TRUE(root && root->is<PlistDict>()) << "kill " << kill << ": torn settings file";
        const PlistDict& settings = *root->as<PlistDict>();
        ASSERT_TRUE(settings.count("slots")) << "kill " << kill;
        const Bytes* slots = settings.at("slots").as<Bytes>();
        ASSERT_NE(slots, nullptr);
        auto records = decodeSlotConfigs(std::string(slots->begin(), slots->end()));
        ASSERT_TRUE(records && records->size() == 1) << "kill " << kill << ": unreadable slots record";

        // State: absent (not yet written) or one whole sound.
        if (auto sound = readFile(state)) {
            auto value = decodePlist(*sound);
            ASSERT_TRUE(value && value->is<PlistDict>()) << "kill " << kill << ": torn state file";
            auto generation = wholeSound(*value->as<PlistDict>());
            ASSERT_TRUE(generation) << "kill " << kill << ": state file mixes two sounds";
            ++statesSeen;
            lastGeneration = *generation;
        }
    }
    EXPECT_GT(statesSeen, kKills / 2) << "the kills came too early to test the state file";

    // Each killed write may leave its temporary file behind; it is never taken for the real one.
    int leftovers = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder.path))
        leftovers += entry.path().filename().string().rfind('.', 0) == 0;
    std::printf(
        "torn files: %d kills, %d with a state file (last generation %llu), %d temporary files left\n",
        kKills, statesSeen, static_cast<unsigned long long>(lastGeneration), leftovers);

    // The next start reads what the last run left.
    tn::testing::HostFixture next;
    PosixFileStore files;
    PlistPreferences defaults(preferences, files);
    auto copied = defaults.object("slots");
    ASSERT_TRUE(copied);
    next.defaults.set("slots", *copied);
    std::filesystem::create_directories(next.folder.path + "/Tembra Nimo");
    std::filesystem::copy_file(state, next.folder.path + "/Tembra Nimo/slot-1.plist");
    next.create();
    EXPECT_FALSE(next.slot().pluginID->empty());
    ASSERT_TRUE(next.slot().savedState);
    EXPECT_EQ(wholeSound(*next.slot().savedState), lastGeneration);
}

} // namespace
} // namespace tn::reliability
