// A machine without any sound server or sound card: no JACK server under the name we look for,
// and an ALSA configuration without devices (and, in this container, no /dev/snd at all).
#include "app_process.h"
#include "e2e_fixture.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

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

TEST_F(NoSoundMachine, theApplicationComesUpSurvivesStartAndEndsCleanly) {
#ifndef TN_E2E_APPLICATION
    GTEST_SKIP() << "the application is not built (TN_BUILD_UI is off)";
#else
    testing::ApplicationRun app(TN_E2E_APPLICATION,
                                {"JACK_DEFAULT_SERVER=tn-nobody-" + pid, "ALSA_CONFIG_PATH=" + emptyConfig});
    ASSERT_TRUE(app.started());
    if (app.hasDisplay()) {
        EXPECT_TRUE(app.pressStart()) << "the main window did not appear";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(app.running()) << "the application ended by itself:\n" << app.output();
    EXPECT_EQ(app.terminate(), 0) << app.output();
    std::printf("application output:\n%s", app.output().c_str());
#endif
}

} // namespace
} // namespace tn
