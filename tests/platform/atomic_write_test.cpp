// A process killed while it rewrites its settings and state files leaves each file either with
// its old or its new complete content.
#include "platform/preferences.h"
#include "platform/property_list.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tn {
namespace {

PlistDict stateVersion(int64_t n) {
    // Large enough that a torn write would be likely without the rename.
    return PlistDict{{"version", n}, {"blob", Bytes(200000, static_cast<uint8_t>(n & 0xFF))}};
}

[[noreturn]] void rewriteForever(const std::string& dir) {
    PosixFileStore files;
    PlistPreferences prefs(dir + "/preferences.plist", files);
    for (int64_t n = 1;; ++n) {
        prefs.set("counter", n);
        prefs.set("slots", Bytes(5000, static_cast<uint8_t>(n & 0xFF)));
        auto bytes = encodeBinaryPlist(PlistValue(stateVersion(n)));
        files.writeAtomically(dir + "/slot-1.plist", *bytes);
    }
}

TEST(AtomicWrites, KilledWriterNeverLeavesATornFile) {
    testing::TempFolder temp("tn-atomic");
    const std::string& dir = temp.path;
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> delayMs(5, 60);
    for (int round = 0; round < 12; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) rewriteForever(dir);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        PosixFileStore files;
        auto prefsBytes = files.read(dir + "/preferences.plist");
        if (prefsBytes) {
            auto prefs = decodePlist(*prefsBytes);
            ASSERT_TRUE(prefs) << "round " << round;
            auto dict = prefs->as<PlistDict>();
            ASSERT_TRUE(dict);
            ASSERT_TRUE(dict->count("counter"));
        }
        if (auto stateBytes = files.read(dir + "/slot-1.plist")) {
            auto state = decodePlist(*stateBytes);
            ASSERT_TRUE(state) << "round " << round;
            auto dict = state->as<PlistDict>();
            ASSERT_TRUE(dict);
            int64_t n = *dict->at("version").as<int64_t>();
            EXPECT_EQ(*state, PlistValue(stateVersion(n)));
        }
    }
}

} // namespace
} // namespace tn
