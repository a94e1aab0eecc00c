// Every LV2 instrument on this machine (LV2_PATH as the environment gives it, plus the bundled
// folder): instantiate, play one note for a second, save and restore the state, free. A plug-in
// that does not load is reported with its reason and skipped.
//
// Each instrument runs in a child process of its own, so foreign code that crashes, aborts or
// hangs takes only its child down and is reported with how it ended: some Qt-based instruments
// start a QApplication of their own in a host that has none and die without a display. The
// bundled instrument must play.
#include "lv2_test_support.h"
#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tn::testing {
namespace {

// Exit statuses of a child process.
enum Outcome : int { kSounded = 10, kSilent = 11, kNotLoaded = 12, kFailed = 13 };

// Instantiation alone may take 20 s before it counts as a timeout; sanitizer builds are slow.
constexpr auto kChildLimit = std::chrono::seconds(120);

// Runs in the child: loads, plays and frees one instrument. The child has a manager of its own,
// whose destruction joins its instantiation thread before the child ends.
Outcome play(const Lv2ComponentManager::Plugin& plugin) {
    SCOPED_TRACE(plugin.uri);
    MemoryLog log;
    Lv2ComponentManager manager(TN_TEST_BUNDLED_LV2_DIR, &log);
    Instantiated result = instantiateAndWait(manager, plugin.info.description, 48000);
    if (!result.unit) {
        std::cout << "[ skipped  ] " << plugin.uri << ": " << result.error.value_or("no reason given")
                  << "\n";
        return kNotLoaded;
    }
    AudioUnit& unit = *result.unit;
    unit.setMaximumFramesToRender(4096);
    if (MIDIEventSink* sink = unit.scheduleMIDIEventBlock()) {
        const uint8_t on[] = {0x90, 60, 100};
        sink->scheduleMIDIEvent(kImmediateEventTime, 0, 3, on);
    }
    const uint32_t channels = unit.outputChannelCount();
    std::vector<std::vector<float>> out(channels, std::vector<float>(512));
    std::vector<float*> ptrs(channels);
    for (uint32_t c = 0; c < channels; ++c)
        ptrs[c] = out[c].data();
    float peak = 0;
    bool finite = true;
    for (uint32_t done = 0; done < 48000; done += 512) {
        if (done == 24000)
            if (MIDIEventSink* sink = unit.scheduleMIDIEventBlock()) {
                const uint8_t off[] = {0x80, 60, 0};
                sink->scheduleMIDIEvent(kImmediateEventTime, 0, 3, off);
            }
        EXPECT_EQ(unit.render({}, 512, ptrs.data()), kNoErr);
        for (auto& channel : out)
            for (float s : channel) {
                finite = finite && std::isfinite(s);
                peak = std::max(peak, std::fabs(s));
            }
    }
    EXPECT_TRUE(finite);
    auto state = unit.fullStateForDocument();
    if (!state) {
        ADD_FAILURE() << "a state can always be captured (at least the port values)";
        return kFailed;
    }
    EXPECT_TRUE(unit.setFullStateForDocument(*state));
    EXPECT_EQ(unit.render({}, 512, ptrs.data()), kNoErr);
    std::cout << "[ played   ] " << plugin.info.manufacturerName << ": " << plugin.info.name << " (peak "
              << peak << ")\n";
    result.unit.reset(); // the plug-in's own clean-up runs in the child too
    if (::testing::Test::HasFailure())
        return kFailed;
    return peak > 0.01f ? kSounded : kSilent;
}

// The child's wait status, or nothing when it ran past `limit` (it is killed then).
std::optional<int> waitForChild(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

TEST(Lv2Installed, EveryInstrumentLoadsPlaysAndKeepsItsStateOrIsReported) {
    MemoryLog log;
    Lv2ComponentManager manager(TN_TEST_BUNDLED_LV2_DIR, &log);
    ASSERT_FALSE(manager.plugins().empty()) << "the bundled instrument at least";
    int played = 0;
    bool bundledPlayed = false;
    // Reported after the loop: a child inherits this process's test state, and must start with
    // no failure recorded so that its exit status speaks only of its own plug-in.
    std::vector<std::string> failed;
    for (const auto& plugin : manager.plugins()) {
        std::cout.flush();
        std::fflush(stdout);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0) << std::strerror(errno);
        if (pid == 0) {
            const Outcome outcome = play(plugin);
            std::cout.flush();
            std::fflush(stdout);
            _exit(outcome);
        }
        const std::optional<int> status = waitForChild(pid, kChildLimit);
        const int code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        if (code == kSounded || code == kSilent) {
            ++played;
            if (plugin.uri == kSynthURI)
                bundledPlayed = code == kSounded;
        } else if (code == kFailed) {
            failed.push_back(plugin.uri);
        } else if (code != kNotLoaded) {
            std::cout << "[ ended    ] " << plugin.uri << ": ";
            if (!status)
                std::cout << "still running after " << kChildLimit.count() << " s, killed\n";
            else if (WIFSIGNALED(*status))
                std::cout << "killed by signal " << WTERMSIG(*status) << " (" << strsignal(WTERMSIG(*status))
                          << ")\n";
            else
                std::cout << "exited with status " << WEXITSTATUS(*status) << "\n";
        }
    }
    for (const auto& uri : failed)
        ADD_FAILURE() << uri << ": see the failures its child process printed above";
    EXPECT_GE(played, 1);
    EXPECT_TRUE(bundledPlayed) << "the bundled instrument is installed with the program and sounds";
}

} // namespace
} // namespace tn::testing
