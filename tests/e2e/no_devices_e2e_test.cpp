// A machine without any sound server or sound card: no JACK server under the name we look for,
// and an ALSA configuration without devices (and, in this container, no /dev/snd at all).
#include "e2e_fixture.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tn {
namespace {

using testing::HostOnLinux;

class NoSoundMachine : public ::testing::Test {
protected:
    void SetUp() override {
        pid = std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", ("tn-nobody-" + pid).c_str(), 1);
        emptyConfig = "/tmp/tn-e2e-empty-asound-" + pid + ".conf";
        std::ofstream(emptyConfig) << "# no devices\n";
        setenv("ALSA_CONFIG_PATH", emptyConfig.c_str(), 1);
        snd_config_update_free_global();
    }
    void TearDown() override { unlink(emptyConfig.c_str()); }

    std::string pid;
    std::string emptyConfig;
};

TEST_F(NoSoundMachine, theHostComesUpListsNothingAndAsksForAnOutputDeviceOnStart) {
    snd_seq_t* probe = nullptr;
    const int seqError = snd_seq_open(&probe, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (seqError == 0)
        snd_seq_close(probe);

    const auto started = std::chrono::steady_clock::now();
    HostOnLinux host;
    TembraManager& m = host.create();
    EXPECT_TRUE(m.outputDevices.get().empty());
    EXPECT_EQ(m.selectedOutputID.get(), 0u);
    EXPECT_TRUE(m.midiSources.get().empty());
    if (seqError < 0) {
        EXPECT_EQ(m.statusMessage.get(), "MIDI error (client): " + std::to_string(seqError));
    }
    EXPECT_FALSE(m.plugins.get().empty()); // the instruments are there all the same

    m.start();
    EXPECT_FALSE(m.isRunning);
    EXPECT_EQ(m.statusMessage.get(), "Choose an output device");
    m.refreshOutputDevices();
    m.refreshMIDISources();
    EXPECT_TRUE(m.outputDevices.get().empty());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0);
}

#ifdef TN_E2E_APPLICATION
// Runs `argv` with the given environment; returns its pid (or -1).
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& output) {
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits up to `seconds` for the child to end; its exit status, or nullopt while it still runs.
std::optional<int> waitExit(pid_t child, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

#endif

TEST_F(NoSoundMachine, theApplicationComesUpSurvivesStartAndEndsCleanly) {
#ifndef TN_E2E_APPLICATION
    GTEST_SKIP() << "the application is not built (TN_BUILD_UI is off)";
#else
    const std::string folder = "/tmp/tn-e2e-app-" + pid;
    std::filesystem::create_directories(folder);
    const std::string output = folder + "/output.txt";
    const bool haveX = access("/usr/bin/Xvfb", X_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0;

    pid_t xserver = -1;
    std::string display;
    if (haveX) {
        display = ":" + std::to_string(100 + getpid() % 800);
        xserver = spawn({"Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x900x24"}, {}, folder + "/xvfb.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::vector<std::string> env = {
        "JACK_DEFAULT_SERVER=tn-nobody-" + pid,
        "ALSA_CONFIG_PATH=" + emptyConfig,
        "XDG_CONFIG_HOME=" + folder + "/config",
        "XDG_DATA_HOME=" + folder + "/data",
        "HOME=" + folder,
        "LANG=C.UTF-8",
        "PATH=/usr/bin:/bin",
    };
    env.push_back(haveX ? "DISPLAY=" + display : "QT_QPA_PLATFORM=offscreen");
    const pid_t app = spawn({TN_E2E_APPLICATION}, env, output);
    ASSERT_GT(app, 0);

    if (haveX) {
        // Press Start (Space) in the main window once it is shown.
        const std::string key = "DISPLAY=" + display +
                                " xdotool search --sync --name 'Vask Tembra Nimo' windowfocus --sync key space"
                                " > /dev/null 2>&1";
        const pid_t presser = spawn({"/bin/sh", "-c", "timeout 10 " + key}, {"PATH=/usr/bin:/bin"}, folder + "/key.txt");
        EXPECT_EQ(waitExit(presser, 12), 0) << "the main window did not appear";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(waitExit(app, 0), std::nullopt) << "the application ended by itself:\n" << readFile(output);

    kill(app, SIGTERM);
    const auto status = waitExit(app, 10);
    if (!status) {
        kill(app, SIGKILL);
        waitExit(app, 5);
    }
    EXPECT_EQ(status, 0) << readFile(output);
    if (xserver > 0) {
        kill(xserver, SIGTERM);
        waitExit(xserver, 5);
    }
    std::printf("application output:\n%s", readFile(output).c_str());
    std::filesystem::remove_all(folder);
#endif
}

} // namespace
} // namespace tn
