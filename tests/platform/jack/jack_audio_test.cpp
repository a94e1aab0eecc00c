// The JACK side of the audio hardware against a JACK server of the test's own (dummy driver).
#include "platform/jack/jack_audio.h"
#include "platform/jack/jack_client.h"
#include "platform/linux/linux_audio.h"
#include "platform/linux/linux_midi.h"
#include "support/jack_clients.h"
#include "support/jack_server.h"
#include "support/midi_collector.h"
#include "support/pumped_queue.h"
#include "support/test_renderers.h"
#include "support/wake_ups.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tn {
namespace {

using testing::JackCapture;
using testing::JackServer;
using testing::PumpedQueue;
using testing::rms;
using testing::SineRenderer;
using testing::zeroCrossingFrequency;

class JackAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.start())
            GTEST_SKIP() << server.whyNot();
        hardware = std::make_unique<LinuxAudioHardware>(
            queue, LinuxAudioHardware::Options{true, false, "Tembra Nimo"});
    }

    // The id of "jack:system" after a fresh listing (0 when it is not listed).
    AudioObjectID systemDevice() {
        std::vector<AudioObjectID> ids;
        EXPECT_EQ(hardware->deviceList(ids), kNoErr);
        for (AudioObjectID id : ids) {
            std::string uid;
            if (hardware->deviceUID(id, uid) == kNoErr && uid == "jack:system")
                return id;
        }
        return 0;
    }

    // The server's own view of its period, through a client of the test.
    static jack_nframes_t serverBufferSize() {
        auto observer = openJackClient("tn-observer");
        if (!observer)
            return 0;
        const jack_nframes_t n = jack_get_buffer_size(observer->client);
        closeJackClient(*observer);
        return n;
    }

    JackServer server;
    PumpedQueue queue;
    std::unique_ptr<LinuxAudioHardware> hardware;
};

TEST_F(JackAudioTest, theDummyDriversClientIsListedAsOneOutputDevice) {
    const AudioObjectID id = systemDevice();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(id, 1u); // ids start at 1

    std::string name;
    EXPECT_EQ(hardware->deviceName(id, name), kNoErr);
    EXPECT_EQ(name, "system");
    std::vector<uint32_t> channels;
    EXPECT_EQ(hardware->outputStreamConfiguration(id, channels), kNoErr);
    EXPECT_EQ(channels, (std::vector<uint32_t>{1, 1}));
    double rate = 0;
    EXPECT_EQ(hardware->nominalSampleRate(id, rate), kNoErr);
    EXPECT_EQ(rate, 48000);
    uint32_t frames = 0;
    EXPECT_EQ(hardware->bufferFrameSize(id, frames), kNoErr);
    EXPECT_EQ(frames, 256u);
    double minimum = 0, maximum = 0;
    EXPECT_EQ(hardware->bufferFrameSizeRange(id, minimum, maximum), kNoErr);
    EXPECT_EQ(minimum, 16);
    EXPECT_EQ(maximum, 4096);
    AudioObjectID fallback = 0;
    EXPECT_EQ(hardware->defaultOutputDevice(fallback), kNoErr);
    EXPECT_EQ(fallback, id);

    // The same device keeps its id on every listing; an unknown id has no properties.
    EXPECT_EQ(systemDevice(), id);
    EXPECT_EQ(hardware->deviceName(99, name), LinuxAudioHardware::kBadDeviceError);
}

TEST_F(JackAudioTest, clientsWithoutTerminalOrPhysicalPlaybackPortsAreNotDevices) {
    // A capture client has audio inputs, but neither physical nor terminal ones; our own client
    // has only outputs.
    JackCapture capture("tn-capture", 0.1);
    ASSERT_TRUE(capture.ok());
    std::vector<AudioObjectID> ids;
    ASSERT_EQ(hardware->deviceList(ids), kNoErr);
    ASSERT_EQ(ids.size(), 1u);
    std::string uid;
    hardware->deviceUID(ids[0], uid);
    EXPECT_EQ(uid, "jack:system");
}

// A client of the test with terminal audio inputs, as a software sink (a recorder, a bridge) has.
class TerminalSink {
public:
    explicit TerminalSink(const std::string& name, int ports) {
        handle_ = openJackClient(name);
        for (int i = 0; handle_ && i < ports; ++i) {
            const std::string port = "in_" + std::to_string(i + 1);
            jack_port_register(handle_->client, port.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                               JackPortIsInput | JackPortIsTerminal, 0);
        }
        if (handle_)
            jack_activate(handle_->client);
    }
    ~TerminalSink() {
        if (handle_)
            closeJackClient(*handle_);
    }
    bool ok() const { return handle_ && handle_->client; }

private:
    std::shared_ptr<JackClientHandle> handle_;
};

TEST_F(JackAudioTest, everyClientWithTerminalOrPhysicalPlaybackPortsIsADeviceAndSystemIsTheDefault) {
    TerminalSink sink("tn-sink", 6);
    ASSERT_TRUE(sink.ok());
    std::vector<AudioObjectID> ids;
    ASSERT_EQ(hardware->deviceList(ids), kNoErr);
    ASSERT_EQ(ids.size(), 2u);
    std::string uid, name;
    std::vector<uint32_t> channels;
    hardware->deviceUID(ids[1], uid);
    hardware->deviceName(ids[1], name);
    hardware->outputStreamConfiguration(ids[1], channels);
    EXPECT_EQ(uid, "jack:tn-sink");
    EXPECT_EQ(name, "tn-sink");
    EXPECT_EQ(channels.size(), 6u);
    AudioObjectID fallback = 0;
    EXPECT_EQ(hardware->defaultOutputDevice(fallback), kNoErr);
    EXPECT_EQ(fallback, systemDevice());
}

TEST(JackAudioWithoutSystemPlayback, theFirstJackDeviceIsTheDefault) {
    JackServer server(JackServer::Options{48000, 256, 0}); // "system" has no playback ports
    if (!server.start())
        GTEST_SKIP() << server.whyNot();
    PumpedQueue queue;
    LinuxAudioHardware hardware(queue, LinuxAudioHardware::Options{true, false, "Tembra Nimo"});
    TerminalSink sink("tn-sink", 2);
    ASSERT_TRUE(sink.ok());
    std::vector<AudioObjectID> ids;
    ASSERT_EQ(hardware.deviceList(ids), kNoErr);
    ASSERT_EQ(ids.size(), 1u);
    AudioObjectID fallback = 0;
    EXPECT_EQ(hardware.defaultOutputDevice(fallback), kNoErr);
    EXPECT_EQ(fallback, ids[0]);

    // The device plays like any other: our ports go to its ports.
    SineRenderer sine(1000, 48000); // outlives the stream, whose destructor stops it
    std::string error;
    auto stream = hardware.openOutputStream(ids[0], error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(stream->start(sine, [] {}), "");
    EXPECT_TRUE(queue.runUntil([&] { return sine.cycles() > 3; }, 3));
}

TEST_F(JackAudioTest, aStreamPlaysItsRendererThroughOurPortsIntoTheDevice) {
    const AudioObjectID id = systemDevice();
    ASSERT_NE(id, 0u);
    SineRenderer sine(1000, 48000);
    std::string error;
    auto stream = hardware->openOutputStream(id, error);
    ASSERT_TRUE(stream) << error;
    EXPECT_EQ(stream->sampleRate(), 48000);
    EXPECT_EQ(stream->channelCount(), 2u);

    JackCapture capture("tn-capture", 0.5);
    ASSERT_TRUE(capture.ok());
    ASSERT_TRUE(capture.connect(0, "Tembra Nimo:out_1"));
    ASSERT_TRUE(capture.connect(1, "Tembra Nimo:out_2"));

    ASSERT_EQ(stream->start(sine, [] {}), "");
    capture.record();
    ASSERT_TRUE(queue.runUntil([&] { return capture.full(); }, 5));

    for (int c = 0; c < 2; ++c) {
        const auto s = capture.samples(c);
        EXPECT_NEAR(rms(s, 2048), 0.5 / std::sqrt(2.0), 0.01) << "channel " << c;
        EXPECT_NEAR(zeroCrossingFrequency(s, 48000, 2048), 1000, 2) << "channel " << c;
    }

    // Each cycle's sample time follows the previous one without gaps.
    ASSERT_GT(sine.cycles(), 10u);
    EXPECT_EQ(sine.cycle(0).sampleTime, 0);
    for (size_t i = 1; i < 10; ++i)
        EXPECT_EQ(sine.cycle(i).sampleTime, sine.cycle(i - 1).sampleTime + sine.cycle(i - 1).frames);

    stream->stop();
    const size_t cyclesAtStop = sine.cycles();
    queue.runFor(0.05);
    EXPECT_EQ(sine.cycles(), cyclesAtStop); // not called after stop() returned
}

TEST_F(JackAudioTest, theProcessCallbackNeitherAllocatesNorFrees) {
    if (!test::AllocCounter::active())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    const AudioObjectID id = systemDevice();
    testing::AllocationWatch<SineRenderer> watch(1000.0, 48000.0);
    std::string error;
    auto stream = hardware->openOutputStream(id, error);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(watch, [] {}), "");
    ASSERT_TRUE(queue.runUntil([&] { return watch.inner.cycles() > 100; }, 3));
    EXPECT_EQ(watch.allocationsAndFrees(), 0);
}

TEST_F(JackAudioTest, startConnectsToThePlaybackPortsAndStopOnlyRemovesOurConnections) {
    const AudioObjectID id = systemDevice();
    SineRenderer sine(1000, 48000);
    std::string error;
    auto stream = hardware->openOutputStream(id, error);
    ASSERT_TRUE(stream);
    JackCapture capture("tn-capture", 0.1);
    ASSERT_TRUE(capture.connect(0, "Tembra Nimo:out_1"));

    ASSERT_EQ(stream->start(sine, [] {}), "");
    auto connections = [&](const char* port) {
        std::vector<std::string> result;
        jack_port_t* p = jack_port_by_name(capture.client(), port);
        if (const char** c = p ? jack_port_get_all_connections(capture.client(), p) : nullptr) {
            for (const char** i = c; *i; ++i)
                result.emplace_back(*i);
            jack_free(c);
        }
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ(connections("Tembra Nimo:out_1"),
              (std::vector<std::string>{"system:playback_1", "tn-capture:in_1"}));
    EXPECT_EQ(connections("Tembra Nimo:out_2"), (std::vector<std::string>{"system:playback_2"}));
    stream->stop();
    EXPECT_EQ(connections("Tembra Nimo:out_1"), (std::vector<std::string>{"tn-capture:in_1"}));
    EXPECT_TRUE(connections("Tembra Nimo:out_2").empty());
}

// Only a playing stream keeps our client in the server's cycle (187 cycles a second here): with
// none, no thread of this process wakes per period, and the MIDI source connected meanwhile
// plays once the stream starts, each time it starts.
// Our MIDI client on the audio client, with one input port, and a JACK MIDI sender "keys",
// found among its sources (`source` 0 when it is not; `status` the first failure).
struct KeysAndOurMidi {
    explicit KeysAndOurMidi(LinuxAudioHardware& hardware)
        : midi(LinuxMIDIService::Options{false, true, hardware.jack()}), keys("keys") {
        status = midi.createClient("Tembra", collector.notifier(), client);
        if (status == 0)
            status = midi.createInputPort(client, "Tembra In", collector.receiver(), port);
        for (int i = 0, n = midi.sourceCount(); i < n; ++i)
            if (midi.displayName(midi.source(i)) == "keys:out")
                source = midi.source(i);
    }
    LinuxMIDIService midi;
    testing::MIDICollector collector;
    MIDIObjectRef client = 0, port = 0;
    testing::JackMidiSender keys;
    MIDIObjectRef source = 0;
    MIDIStatus status = 0;
};

TEST_F(JackAudioTest, outOfTheCycleWithoutAStreamOrAMidiSourceAndMidiReadWhileStopped) {
    const AudioObjectID id = systemDevice();
    KeysAndOurMidi k(*hardware);
    ASSERT_EQ(k.status, 0);
    ASSERT_NE(k.source, 0u);
    auto& [midi, collector, client, port, keys, source, status] = k;
    std::string error;
    SineRenderer sine(1000, 48000);
    auto stream = hardware->openOutputStream(id, error);
    ASSERT_TRUE(stream) << error;

    // Every thread of the process but the sender's, which is in the cycle.
    auto wakeUpsIn = [](double seconds) {
        auto ours = [] {
            return testing::sleepsSoFar(getpid(), testing::kTestJackThread, testing::Threads::allBut);
        };
        const long before = ours();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return ours() - before;
    };
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }; // switch notifications
    settle();
    EXPECT_LE(wakeUpsIn(1.0), 4) << "no stream, no MIDI source";

    // A connected keyboard is read while the engine is stopped, and through starts and stops.
    ASSERT_EQ(midi.connectSource(port, source, 1), 0);
    settle();
    EXPECT_GT(wakeUpsIn(0.5), 40) << "in the cycle for the keyboard";
    keys.send({0x90, 60, 100});
    EXPECT_EQ(collector.waitForMessages(1).size(), 1u) << "stopped, before the first start";
    for (int round = 0; round < 2; ++round) {
        collector.clear();
        ASSERT_EQ(stream->start(sine, [] {}), "");
        ASSERT_TRUE(queue.runUntil([&] { return sine.cycles() > 5; }, 3));
        keys.send({0x90, 62, 100});
        EXPECT_EQ(collector.waitForMessages(1).size(), 1u) << "playing, round " << round;
        stream->stop();
        collector.clear();
        keys.send({0x80, 62, 0});
        EXPECT_EQ(collector.waitForMessages(1).size(), 1u) << "stopped again, round " << round;
    }

    // Without the keyboard nothing of ours wakes per cycle once the stream has stopped.
    ASSERT_EQ(midi.disconnectSource(port, source), 0);
    settle();
    EXPECT_LE(wakeUpsIn(1.0), 4) << "keyboard disconnected";
    ASSERT_EQ(stream->start(sine, [] {}), "");
    ASSERT_TRUE(queue.runUntil([&] { return sine.cycles() > 5; }, 3));
    EXPECT_GT(wakeUpsIn(0.5), 40) << "the measure sees the cycles while playing";
    stream->stop();
    settle();
    EXPECT_LE(wakeUpsIn(1.0), 4) << "after the stop";
    midi.disposeClient(client);
}

// The host answers every set-up change with a pass that disconnects its sources and connects
// them again; with the engine stopped that takes the client out of the cycle and back in. Those
// switches are no set-up change themselves, or the passes would never end.
TEST_F(JackAudioTest, reconnectingTheSourcesWhileStoppedIsNoSetUpChange) {
    KeysAndOurMidi k(*hardware);
    ASSERT_EQ(k.status, 0);
    ASSERT_NE(k.source, 0u);
    auto& [midi, collector, client, port, keys, source, status] = k;
    ASSERT_EQ(midi.connectSource(port, source, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the sender's own notifications

    int seen = collector.setupChanges();
    int passes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int pass = 0; std::chrono::steady_clock::now() < until; ++pass) {
        if (pass == 0 || collector.setupChanges() != seen) { // the first one as after a change
            seen = collector.setupChanges();
            ASSERT_EQ(midi.disconnectSource(port, source), 0);
            ASSERT_EQ(midi.connectSource(port, source, 1), 0);
            ++passes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(passes, 2) << "each pass caused the next";
    keys.send({0x90, 60, 100});
    EXPECT_EQ(collector.waitForMessages(1).size(), 1u) << "still read while stopped";
    midi.disposeClient(client);
}

TEST_F(JackAudioTest, onlyOneStreamPlaysAtATime) {
    const AudioObjectID id = systemDevice();
    SineRenderer a(1000, 48000), b(500, 48000);
    std::string error;
    auto first = hardware->openOutputStream(id, error);
    auto second = hardware->openOutputStream(id, error);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->start(a, [] {}), "");
    EXPECT_NE(second->start(b, [] {}), "");
    first.reset(); // destroying a stream stops it
    EXPECT_EQ(second->start(b, [] {}), "");
    EXPECT_TRUE(queue.runUntil([&] { return b.cycles() > 2; }, 2));
}

TEST_F(JackAudioTest, settingTheBufferSizeChangesTheServersAndReportsAConfigurationChange) {
    const AudioObjectID id = systemDevice();
    SineRenderer sine(1000, 48000);
    std::atomic<int> changes{0};
    std::string error;
    auto stream = hardware->openOutputStream(id, error);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(sine, [&] { changes++; }), "");

    EXPECT_EQ(hardware->setBufferFrameSize(id, 512), kNoErr);
    uint32_t frames = 0;
    EXPECT_EQ(hardware->bufferFrameSize(id, frames), kNoErr);
    EXPECT_EQ(frames, 512u); // at once, not only after the notification
    EXPECT_EQ(serverBufferSize(), 512u);
    EXPECT_TRUE(queue.runUntil([&] { return changes.load() >= 1; }, 3));

    // The stream keeps running and now renders 512-frame cycles.
    const size_t seen = sine.cycles();
    ASSERT_TRUE(queue.runUntil([&] { return sine.cycles() > seen + 3; }, 3));
    EXPECT_EQ(sine.cycle(sine.cycles() - 1).frames, 512u);

    EXPECT_EQ(hardware->setBufferFrameSize(id, 8192), LinuxAudioHardware::kIllegalOperationError);
}

// The server's period is every client's: what we set is given back as it was, and a change
// by anyone reaches the buffer-frame-size listeners on the main queue.
TEST_F(JackAudioTest, theServersPeriodIsGivenBackAsItWasUnlessAnotherProgramChangedItSince) {
    const AudioObjectID id = systemDevice();
    ASSERT_TRUE(hardware->sharesBufferFrameSize(id));
    std::atomic<int> heard{0};
    uint64_t token = 0;
    ASSERT_EQ(hardware->addBufferFrameSizeListener(
                  id, [&] { heard++; }, token),
              kNoErr);

    hardware->restoreBufferFrameSizes(0); // never changed: nothing to give back
    EXPECT_EQ(hardware->setBufferFrameSize(id, 512), kNoErr);
    EXPECT_EQ(hardware->setBufferFrameSize(id, 128), kNoErr);
    EXPECT_TRUE(queue.runUntil([&] { return heard.load() >= 2; }, 3));
    hardware->restoreBufferFrameSizes(id); // the device kept plays on this server
    EXPECT_EQ(serverBufferSize(), 128u);
    hardware->restoreBufferFrameSizes(0);
    EXPECT_EQ(serverBufferSize(), 256u);
    EXPECT_TRUE(queue.runUntil([&] { return heard.load() >= 3; }, 3));

    // Someone else changes the period after us: theirs stays.
    EXPECT_EQ(hardware->setBufferFrameSize(id, 512), kNoErr);
    auto other = openJackClient("tn-other");
    ASSERT_TRUE(other);
    ASSERT_EQ(jack_set_buffer_size(other->client, 1024), 0);
    EXPECT_TRUE(queue.runUntil([&] { return heard.load() >= 5; }, 3));
    hardware->restoreBufferFrameSizes(0);
    EXPECT_EQ(serverBufferSize(), 1024u);
    closeJackClient(*other);
    EXPECT_EQ(hardware->removeBufferFrameSizeListener(id, token), kNoErr);
    EXPECT_EQ(hardware->removeOverloadListener(id, token), LinuxAudioHardware::kBadDeviceError);
}

TEST_F(JackAudioTest, xrunsReachOverloadListenersOnTheMainQueueAndTheSampleTimeJumpsOverLostFrames) {
    const AudioObjectID id = systemDevice();
    std::atomic<int> overloads{0};
    uint64_t token = 0;
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> onMain{true};
    ASSERT_EQ(hardware->addOverloadListener(
                  id,
                  [&] {
                      if (std::this_thread::get_id() != mainThread)
                          onMain = false;
                      overloads++;
                  },
                  token),
              kNoErr);

    SineRenderer sine(1000, 48000);
    std::string error;
    auto stream = hardware->openOutputStream(id, error);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->start(sine, [] {}), "");
    ASSERT_TRUE(queue.runUntil([&] { return sine.cycles() > 20; }, 3));
    const size_t before = sine.cycles();
    sine.makeNextCycleSlow(40); // about 7.5 periods of 5.3 ms
    ASSERT_TRUE(queue.runUntil([&] { return overloads.load() > 0 && sine.cycles() > before + 10; }, 5));
    EXPECT_TRUE(onMain);

    bool jumped = false;
    for (size_t i = before; i + 1 < sine.cycles(); ++i)
        if (sine.cycle(i + 1).sampleTime - sine.cycle(i).sampleTime > sine.cycle(i).frames + 0.5)
            jumped = true;
    EXPECT_TRUE(jumped) << "no sample-time gap after the slow cycle";

    // A removed listener hears nothing more.
    EXPECT_EQ(hardware->removeOverloadListener(id, token), kNoErr);
    const int heard = overloads.load();
    sine.makeNextCycleSlow(40);
    queue.runFor(0.3);
    EXPECT_EQ(overloads.load(), heard);
}

TEST_F(JackAudioTest, aServerThatDiesReportsAConfigurationChangeAndAComingServerIsFoundAgain) {
    const AudioObjectID id = systemDevice();
    SineRenderer sine(1000, 48000);
    std::atomic<int> changes{0};
    std::string error;
    auto stream = hardware->openOutputStream(id, error);
    ASSERT_TRUE(stream);
    SineRenderer again(1000, 48000); // for the stream on the next server
    ASSERT_EQ(stream->start(sine, [&] { changes++; }), "");
    ASSERT_TRUE(queue.runUntil([&] { return sine.cycles() > 5; }, 3));

    server.stop(SIGKILL);
    EXPECT_TRUE(queue.runUntil([&] { return changes.load() >= 1; }, 5));
    stream->stop();
    stream.reset();

    std::vector<AudioObjectID> ids;
    EXPECT_EQ(hardware->deviceList(ids), kNoErr);
    EXPECT_TRUE(ids.empty());
    double rate = 0;
    EXPECT_NE(hardware->nominalSampleRate(id, rate), kNoErr);
    AudioObjectID fallback = 0;
    EXPECT_NE(hardware->defaultOutputDevice(fallback), kNoErr);
    EXPECT_EQ(hardware->openOutputStream(id, error), nullptr);

    // A server that comes up later is found by the next listing; the device keeps its id.
    JackServer next;
    ASSERT_TRUE(next.start()) << next.whyNot();
    EXPECT_EQ(systemDevice(), id);
    stream = hardware->openOutputStream(id, error);
    ASSERT_TRUE(stream) << error;
    ASSERT_EQ(stream->start(again, [] {}), "");
    EXPECT_TRUE(queue.runUntil([&] { return again.cycles() > 5; }, 3));
}

} // namespace
} // namespace tn
