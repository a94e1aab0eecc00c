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

// The same machine with one ALSA output (the timed test sink, which plays in real time) and
// still no JACK server: the host plays through our own playback thread.
TEST_F(NoSoundMachine, withOnlyAnAlsaDeviceTheHostPlaysThroughItAndANewPeriodRestartsTheEngine) {
    const std::string config = "/tmp/tn-e2e-timed-asound-" + pid + ".conf";
    std::ofstream(config)
        << "</usr/share/alsa/alsa.conf>\n"
        << "pcm_type.tntimed { lib \"" << TN_E2E_TIMED_SINK_PLUGIN << "\" }\n"
        << "pcm.tn_timed { type tntimed hint { show on description \"Timed test sink\" } }\n";
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    snd_config_update_free_global();

    HostOnLinux host;
    TembraManager& m = host.create();
    const AudioObjectID sink = host.outputWithUID("alsa:tn_timed");
    ASSERT_NE(sink, 0u);
    m.selectedOutputID = sink;
    ASSERT_TRUE(host.choose(HostOnLinux::kProbe));
    ASSERT_TRUE(host.startAndLoad()) << m.statusMessage.get();
    EXPECT_EQ(m.statusMessage.get(), "Running – output: Timed test sink");
    EXPECT_EQ(m.latencyText(), "≈ 5.3 ms at 48.0 kHz");
    EXPECT_TRUE(m.loadMonitor->isActive);

    host.queue.runFor(1.6); // past the time after a start in which changes are ignored
    m.bufferSize = 512;
    // An ALSA period is fixed while the device is open: the running stream reports a
    // configuration change and the restart opens the device with the new period.
    ASSERT_TRUE(host.queue.runUntil([&] { return host.logged("Zmiana konfiguracji audio – restart"); }, 3));
    ASSERT_TRUE(host.queue.runUntil(
        [&] { return m.isRunning && host.slot().status.get().kind == SlotStatus::Kind::running; }, 5));
    EXPECT_EQ(m.latencyText(), "≈ 10.7 ms at 48.0 kHz");
    host.queue.runFor(0.5);
    EXPECT_TRUE(m.isRunning);
    host.destroy();
    unlink(config.c_str());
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
