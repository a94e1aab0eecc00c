// JACK MIDI through the Linux MIDI service, against a JACK server of the test's own.
#include "platform/jack/jack_client.h"
#include "platform/linux/linux_midi.h"
#include "support/jack_clients.h"
#include "support/jack_server.h"
#include "support/midi_collector.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <chrono>
#include <thread>

namespace tn {
namespace {

using testing::JackMidiSender;
using testing::JackServer;
using testing::MIDICollector;

class JackMIDITest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.start())
            GTEST_SKIP() << server.whyNot();
        // The sequencer is left out so that a machine's own ALSA ports do not join the list.
        midi = std::make_unique<LinuxMIDIService>(LinuxMIDIService::Options{false, true});
    }

    // The senders a test made have just closed. Their going changes the graph, and the server
    // then has every client recompute its ports' latencies on libjack's notification thread,
    // which walks the client's port list unguarded; unregistering our ports at that moment can
    // crash inside libjack (the race of jack2 issues 216 and 340). Let that pass before the
    // service goes.
    void TearDown() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        midi.reset();
    }

    void createClientAndPort() {
        ASSERT_EQ(midi->createClient("Tembra", collector.notifier(), client), 0);
        ASSERT_EQ(midi->createInputPort(client, "Tembra In", collector.receiver(), port), 0);
    }

    // The endpoint whose display name is `name` in a fresh listing (0 when absent).
    MIDIObjectRef endpointNamed(const std::string& name) {
        const int n = midi->sourceCount();
        for (int i = 0; i < n; ++i)
            if (midi->displayName(midi->source(i)) == name)
                return midi->source(i);
        return 0;
    }

    // Full names of the ports connected to `port` (seen from a client of the test).
    static std::vector<std::string> connectionsOf(jack_client_t* observer, const std::string& port) {
        std::vector<std::string> result;
        jack_port_t* p = jack_port_by_name(observer, port.c_str());
        if (const char** c = p ? jack_port_get_all_connections(observer, p) : nullptr) {
            for (const char** i = c; *i; ++i)
                result.emplace_back(*i);
            jack_free(c);
        }
        return result;
    }

    JackServer server;
    MIDICollector collector;
    std::unique_ptr<LinuxMIDIService> midi;
    MIDIObjectRef client = 0;
    MIDIObjectRef port = 0;
};

TEST(LinuxMIDIUniqueID, isTheSignedFnv1aHashOfTheText) {
    struct Case {
        const char* text;
        uint32_t hash;
    };
    const Case cases[] = {{"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}};
    for (const Case& c : cases)
        EXPECT_EQ(LinuxMIDIService::uniqueIDFor(c.text), static_cast<int32_t>(c.hash)) << c.text;
}

TEST_F(JackMIDITest, sourcesAreTheMIDIOutputsOfOtherClientsWithTheirFullNames) {
    JackMidiSender keys("keys"), pads("pads");
    ASSERT_TRUE(keys.ok() && pads.ok());
    createClientAndPort();

    ASSERT_EQ(midi->sourceCount(), 2);
    EXPECT_EQ(midi->displayName(midi->source(0)), "keys:out");
    EXPECT_EQ(midi->displayName(midi->source(1)), "pads:out");
    int32_t id = 0;
    EXPECT_EQ(midi->uniqueID(midi->source(0), id), 0);
    EXPECT_EQ(id, LinuxMIDIService::uniqueIDFor("jack:keys:out"));
    EXPECT_EQ(midi->source(2), 0u);
    EXPECT_EQ(midi->source(-1), 0u);

    // The same port keeps its endpoint across listings; unknown endpoints have no properties.
    const MIDIObjectRef keysRef = midi->source(0);
    EXPECT_EQ(endpointNamed("keys:out"), keysRef);
    int32_t untouched = 42;
    EXPECT_NE(midi->uniqueID(0xDEAD, untouched), 0);
    EXPECT_EQ(untouched, 42);
    EXPECT_EQ(midi->displayName(0xDEAD), std::nullopt);

    // Our own input ports, made for connections, never become sources.
    ASSERT_EQ(midi->connectSource(port, keysRef, 1), 0);
    EXPECT_EQ(midi->sourceCount(), 2);
}

TEST_F(JackMIDITest, eachConnectionIndexHasItsOwnPortAndMessagesArriveAsUniversalPacketsWithTheirRefCon) {
    JackMidiSender keys("keys"), pads("pads");
    createClientAndPort();
    const MIDIObjectRef keysRef = endpointNamed("keys:out");
    const MIDIObjectRef padsRef = endpointNamed("pads:out");
    ASSERT_EQ(midi->connectSource(port, keysRef, 1), 0);
    ASSERT_EQ(midi->connectSource(port, padsRef, 2), 0);
    EXPECT_EQ(connectionsOf(keys.client(), "Tembra:Tembra In 1"), std::vector<std::string>{"keys:out"});
    EXPECT_EQ(connectionsOf(keys.client(), "Tembra:Tembra In 2"), std::vector<std::string>{"pads:out"});

    keys.send({0x90, 60, 100});
    ASSERT_EQ(collector.waitForMessages(1).size(), 1u); // keeps the order between the two senders
    pads.send({0xB3, 7, 64});
    pads.send({0xC0, 5});
    pads.send({0xE1, 0x00, 0x40});
    keys.send({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
    keys.send({0xF8});
    const auto m = collector.waitForMessages(6);
    ASSERT_EQ(m.size(), 6u);

    struct Expected {
        uint32_t word0, word1;
        uintptr_t refCon;
    };
    const Expected expected[] = {
        {0x20903C64, 0, 1},          // note on, channel 1
        {0x20B30740, 0, 2},          // control change, channel 4
        {0x20C00500, 0, 2},          // program change: one data byte
        {0x20E10040, 0, 2},          // pitch bend
        {0x30047E7F, 0x06010000, 1}, // system exclusive, complete in one packet, 4 bytes
        {0x10F80000, 0, 1},          // timing clock
    };
    // Messages of one source stay in order; the two sources may interleave.
    for (uintptr_t ref : {uintptr_t{1}, uintptr_t{2}}) {
        std::vector<Expected> want, got;
        for (auto& e : expected)
            if (e.refCon == ref)
                want.push_back(e);
        for (auto& x : m)
            if (x.refCon == ref)
                got.push_back({x.word0, x.word1, x.refCon});
        ASSERT_EQ(got.size(), want.size()) << "refCon " << ref;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].word0, want[i].word0) << std::hex << "refCon " << ref << " message " << i;
            EXPECT_EQ(got[i].word1, want[i].word1) << std::hex << "refCon " << ref << " message " << i;
        }
    }
}

TEST_F(JackMIDITest, aDisconnectedSourceDeliversNothing) {
    JackMidiSender keys("keys");
    createClientAndPort();
    const MIDIObjectRef keysRef = endpointNamed("keys:out");
    ASSERT_EQ(midi->connectSource(port, keysRef, 1), 0);
    keys.send({0x90, 60, 100});
    ASSERT_EQ(collector.waitForMessages(1).size(), 1u);

    EXPECT_EQ(midi->disconnectSource(port, keysRef), 0);
    EXPECT_TRUE(connectionsOf(keys.client(), "Tembra:Tembra In 1").empty());
    keys.send({0x80, 60, 0});
    EXPECT_EQ(collector.waitForMessages(2, 0.3).size(), 1u);
    EXPECT_NE(midi->disconnectSource(port, keysRef), 0); // not connected any more

    // Reconnecting under another index moves it to that index's port.
    ASSERT_EQ(midi->connectSource(port, keysRef, 3), 0);
    keys.send({0x90, 62, 100});
    const auto m = collector.waitForMessages(2);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].refCon, 3u);
}

TEST_F(JackMIDITest, connectionIndexesOutsideThePortRangeAreRefused) {
    JackMidiSender keys("keys");
    createClientAndPort();
    const MIDIObjectRef keysRef = endpointNamed("keys:out");
    EXPECT_NE(midi->connectSource(port, keysRef, 0), 0);
    EXPECT_NE(midi->connectSource(port, keysRef, 257), 0);
    EXPECT_EQ(midi->connectSource(port + 1, keysRef, 1), LinuxMIDIService::kInvalidPort);
    EXPECT_EQ(midi->connectSource(port, 0xDEAD, 1), LinuxMIDIService::kUnknownEndpoint);
}

TEST_F(JackMIDITest, portsOfOtherClientsAppearingOrRenamedAreSetUpChanges) {
    createClientAndPort();
    midi->sourceCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int initial = collector.setupChanges();

    auto keys = std::make_unique<JackMidiSender>("keys");
    int seen = collector.waitForSetupChangeAfter(initial);
    EXPECT_GT(seen, initial);
    EXPECT_EQ(midi->sourceCount(), 1);

    ASSERT_TRUE(keys->renamePort("notes"));
    seen = collector.waitForSetupChangeAfter(seen);
    EXPECT_EQ(endpointNamed("keys:notes") != 0, true);

    keys.reset(); // the port goes away with its client
    EXPECT_GT(collector.waitForSetupChangeAfter(seen), seen);
    EXPECT_EQ(midi->sourceCount(), 0);
}

TEST_F(JackMIDITest, makingOurOwnPortsIsNoSetUpChange) {
    JackMidiSender keys("keys");
    createClientAndPort();
    const MIDIObjectRef keysRef = endpointNamed("keys:out");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int before = collector.setupChanges();
    ASSERT_EQ(midi->connectSource(port, keysRef, 5), 0); // registers "Tembra In 5"
    EXPECT_EQ(collector.waitForSetupChangeAfter(before, 0.3), before);
}

TEST_F(JackMIDITest, aServerThatGoesAwayIsASetUpChangeAndAServerThatComesBackIsFoundAgain) {
    {
        JackMidiSender keys("keys");
        createClientAndPort();
        ASSERT_EQ(midi->connectSource(port, endpointNamed("keys:out"), 1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int before = collector.setupChanges();
        server.stop(SIGKILL);
        EXPECT_GT(collector.waitForSetupChangeAfter(before), before);
    }
    EXPECT_EQ(midi->sourceCount(), 0);
    EXPECT_FALSE(midi->hasJack());

    JackServer next;
    ASSERT_TRUE(next.start()) << next.whyNot();
    JackMidiSender keys("keys");
    const MIDIObjectRef keysRef = endpointNamed("keys:out");
    ASSERT_NE(keysRef, 0u); // listing again opened JACK MIDI on the new server
    ASSERT_EQ(midi->connectSource(port, keysRef, 1), 0);
    keys.send({0x90, 64, 90});
    const auto m = collector.waitForMessages(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].word0, 0x20904000u | 90u);
    EXPECT_EQ(midi->disposeClient(client), 0);
}

TEST_F(JackMIDITest, afterDisposalNoHandlerRuns) {
    JackMidiSender keys("keys");
    createClientAndPort();
    ASSERT_EQ(midi->connectSource(port, endpointNamed("keys:out"), 1), 0);
    EXPECT_EQ(midi->disposeClient(client), 0);
    keys.send({0x90, 60, 100});
    JackMidiSender more("more"); // would be a set-up change
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(collector.messages().empty());
    EXPECT_EQ(midi->disposeClient(client), LinuxMIDIService::kInvalidClient);
    EXPECT_EQ(midi->sourceCount(), 0);
}

} // namespace
} // namespace tn
