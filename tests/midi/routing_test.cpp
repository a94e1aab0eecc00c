// Routing of received MIDI: route table, packet walk, duplicate filter, channel and source
// filters, delivery lengths, diagnostic lines and activity pulses.
#include "core/lang.h"
#include "midi/midi_helpers.h"
#include "support/wake_ups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace tn::miditest {
namespace {

const std::string kDuplicateSuffix =
    "  ← duplikat z innego źródła (pomijany dla instrumentów ze „Wszystkimi wejściami”)";

uint32_t channelVoiceWord(uint8_t status, uint8_t data1, uint8_t data2) {
    return (0x2u << 28) | (uint32_t{status} << 16) | (uint32_t{data1} << 8) | data2;
}

MIDIEventList listOf(std::vector<std::vector<uint32_t>> packets) {
    MIDIEventList list;
    for (const auto& words : packets) {
        MIDIEventPacket p;
        p.wordCount = static_cast<uint32_t>(words.size());
        for (size_t i = 0; i < words.size() && i < p.words.size(); ++i) p.words[i] = words[i];
        list.packets.push_back(p);
    }
    return list;
}

// Two sources, Keys (uid 1, index 1) and Pads (uid 2, index 2); no plug-in until a test loads one.
class Routing : public ::testing::Test, public HostFixture {
protected:
    void SetUp() override {
        Lang::overrideForTesting(false);
        keys = midi.addSource(1, "Keys");
        pads = midi.addSource(2, "Pads");
        create();
        log.clear();
    }

    void play(MIDIObjectRef source, uint8_t status, uint8_t data1, uint8_t data2) {
        ASSERT_TRUE(midi.send(source, SimMIDIService::channelVoice(status, data1, data2)));
    }

    std::vector<std::string> midiLines() const { return linesStartingWith(log, "MIDI ["); }
    bool globalLit() const { return manager->activity->midi.get(); }

    MIDIObjectRef keys = 0, pads = 0;
};

TEST_F(Routing, RoutesFollowTheSlotsUnitChannelAndSource) {
    EXPECT_TRUE(manager->routesCopy().empty());

    slot().channel = 3;
    slot().sourceUID = 2;
    auto unit = loadUnit();
    auto routes = manager->routesCopy();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].slot, 0);
    EXPECT_EQ(routes[0].channel, 3);
    EXPECT_EQ(routes[0].sourceUID, std::optional<int32_t>(2));
    EXPECT_EQ(routes[0].block, static_cast<MIDIEventSink*>(unit.get()));
    EXPECT_EQ(routes[0].instrument, nullptr);
    EXPECT_EQ(routes[0].unit, unit);

    SimInstrumentUnit::Options node;
    node.hasScheduleBlock = false;
    node.midiInstrumentNode = true;
    auto instrument = loadUnit(node);
    routes = manager->routesCopy();
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].block, nullptr);
    EXPECT_EQ(routes[0].instrument, instrument);

    unloadUnit();
    EXPECT_TRUE(manager->routesCopy().empty());
}

TEST_F(Routing, DeliversWithTheImmediateEventTimeOnCableZero) {
    auto unit = loadUnit();
    play(keys, 0x90, 60, 100);
    auto events = unit->midiEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, kImmediateEventTime);
    EXPECT_EQ(events[0].cable, 0);
}

TEST_F(Routing, ChannelFilterPassesItsChannelAsChannelOne) {
    const struct {
        int64_t slotChannel;
        uint8_t status;
        std::vector<std::string> expected;
    } cases[] = {
        {0, 0x90, {"90 3c 64"}},  {0, 0x94, {"94 3c 64"}}, // Omni: every channel, unchanged
        {5, 0x94, {"90 3c 64"}},  {5, 0x90, {}},           // channel 5 only, handed over as channel 1
        {5, 0x95, {}},            {16, 0x9F, {"90 3c 64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "slot channel " << c.slotChannel << " status " << int(c.status));
        slot().channel = c.slotChannel;
        auto unit = loadUnit();
        play(keys, c.status, 60, 100);
        EXPECT_EQ(received(*unit), c.expected);
    }
    // Other message types are remapped the same way.
    slot().channel = 5;
    auto unit = loadUnit();
    play(keys, 0xB4, 7, 90);
    play(keys, 0xC4, 12, 0);
    EXPECT_EQ(received(*unit), (std::vector<std::string>{"b0 07 5a", "c0 0c"}));
}

TEST_F(Routing, ProgramChangeAndChannelPressureAreTwoBytesEverythingElseThree) {
    const struct {
        uint8_t status, data1, data2;
        std::string expected;
    } cases[] = {
        {0x80, 60, 64, "80 3c 40"}, {0x90, 60, 0, "90 3c 00"}, // velocity 0 stays a note-on
        {0xA3, 60, 20, "a3 3c 14"}, {0xB0, 64, 127, "b0 40 7f"}, {0xC7, 5, 99, "c7 05"},
        {0xD0, 70, 1, "d0 46"},     {0xE2, 0x7F, 0x01, "e2 7f 01"}, // pitch bend keeps both bytes
    };
    SimInstrumentUnit::Options node;
    node.hasScheduleBlock = false;
    node.midiInstrumentNode = true;
    for (const auto& options : {SimInstrumentUnit::Options{}, node}) {
        SCOPED_TRACE(options.hasScheduleBlock ? "schedule block" : "instrument node");
        auto unit = loadUnit(options);
        std::vector<std::string> expected;
        for (const auto& c : cases) {
            play(keys, c.status, c.data1, c.data2);
            expected.push_back(c.expected);
        }
        EXPECT_EQ(received(*unit), expected);
    }
}

TEST_F(Routing, SameMessageFromAnotherSourceWithinFiveMillisecondsIsADuplicate) {
    const struct {
        std::optional<int32_t> follows;
        const char* why;
    } cases[] = {
        {std::nullopt, "all inputs: the first copy only"},
        {2, "follows Pads: the second copy, although it is a duplicate"},
        {1, "follows Keys: its own copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        slot().sourceUID = c.follows;
        auto unit = loadUnit();
        log.clear();
        clock.advance(1); // out of the previous case's window
        play(keys, 0x90, 60, 100);
        clock.advance(0.002);
        play(pads, 0x90, 60, 100);
        EXPECT_EQ(received(*unit), std::vector<std::string>{"90 3c 64"});
        EXPECT_EQ(midiLines(), (std::vector<std::string>{
                                   "MIDI [Keys] kanał 1 nuta ON  60 vel 100",
                                   "MIDI [Pads] kanał 1 nuta ON  60 vel 100" + kDuplicateSuffix,
                               }));
    }
}

TEST_F(Routing, NotADuplicateOutsideTheWindowWithOtherBytesOrFromTheSameSource) {
    const struct {
        const char* why;
        bool sameSource;
        double gap;
        uint8_t secondVelocity;
    } cases[] = {
        {"10 ms apart", false, 0.010, 100},
        {"other velocity", false, 0.0, 90},
        {"same source twice at once", true, 0.0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto unit = loadUnit();
        log.clear();
        clock.advance(1);
        play(keys, 0x90, 60, 100);
        clock.advance(c.gap);
        play(c.sameSource ? keys : pads, 0x90, 60, c.secondVelocity);
        EXPECT_EQ(received(*unit).size(), 2u);
        for (const auto& line : midiLines()) EXPECT_EQ(line.find("duplikat"), std::string::npos) << line;
    }
}

TEST_F(Routing, DiagnosticLineLabels) {
    const struct {
        uint8_t status, data1, data2;
        const char* line; // nullptr: not logged
    } cases[] = {
        {0x90, 60, 100, "MIDI [Keys] kanał 1 nuta ON  60 vel 100"},
        {0x90, 60, 0, "MIDI [Keys] kanał 1 nuta OFF 60 vel 0"},
        {0x8F, 61, 64, "MIDI [Keys] kanał 16 nuta OFF 61 vel 64"},
        {0xB0, 7, 100, nullptr},
        {0xC0, 5, 0, nullptr},
        {0xE0, 0, 64, nullptr},
    };
    for (const auto& c : cases) {
        log.clear();
        play(keys, c.status, c.data1, c.data2);
        EXPECT_EQ(midiLines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }

    // A duplicate of any message is logged, other types as "komunikat".
    log.clear();
    play(keys, 0xB0, 7, 100);
    play(pads, 0xB0, 7, 100);
    EXPECT_EQ(midiLines(), std::vector<std::string>{"MIDI [Pads] kanał 1 komunikat 7 vel 100" + kDuplicateSuffix});
}

TEST_F(Routing, UnknownConnectionIndexReachesOnlyAllInputsSlots) {
    auto unit = loadUnit();
    manager->handleMIDI(SimMIDIService::channelVoice(0x90, 60, 100), 9);
    EXPECT_TRUE(log.contains("MIDI [?] kanał 1 nuta ON  60 vel 100"));
    EXPECT_EQ(received(*unit).size(), 1u);

    slot().sourceUID = 1;
    unit = loadUnit();
    manager->handleMIDI(SimMIDIService::channelVoice(0x90, 61, 100), 9);
    EXPECT_TRUE(received(*unit).empty());
}

TEST_F(Routing, OtherSourcesAreIgnoredButFlashTheGlobalIndicator) {
    slot().sourceUID = 2;
    auto unit = loadUnit();
    play(keys, 0x90, 60, 100);
    EXPECT_FALSE(globalLit()); // published only on the main queue
    clock.runPending();
    EXPECT_TRUE(received(*unit).empty());
    EXPECT_TRUE(globalLit());
    EXPECT_FALSE(slot().meter->midi.get());
}

TEST_F(Routing, NoPluginStillLogsAndFlashesTheGlobalIndicator) {
    play(keys, 0x90, 60, 100);
    clock.runPending();
    EXPECT_TRUE(log.contains("MIDI [Keys] kanał 1 nuta ON  60 vel 100"));
    EXPECT_TRUE(globalLit());
    EXPECT_FALSE(slot().meter->midi.get());
}

TEST_F(Routing, OnlyChannelVoiceMessagesAreDeliveredOrLogged) {
    auto unit = loadUnit();
    // The words after the first of a longer message look like channel voice; the walk must
    // step over them by the message's size.
    const uint32_t lookalike = channelVoiceWord(0x90, 0x40, 0x40);
    const MIDIEventList list = listOf({{
        0x00000000,                                 // utility: no-op
        0x10F80000,                                 // timing clock
        0x10FA0000,                                 // start
        0x30160102, lookalike,                      // system exclusive, 64 bits
        0x40903C00, lookalike,                      // MIDI 2.0 note-on, 64 bits
        0x50000000, lookalike, lookalike, lookalike, // 128-bit data message
        0xB0000000, lookalike, lookalike,           // reserved 96-bit type
        0x20F80000,                                 // type 2 carrying a system status: malformed
        0x20053C64,                                 // type 2 carrying a data byte as status: malformed
        channelVoiceWord(0x91, 62, 70),             // the one real channel-voice message
    }});
    ASSERT_TRUE(midi.send(keys, list));
    EXPECT_EQ(received(*unit), std::vector<std::string>{"91 3e 46"});
    EXPECT_EQ(midiLines(), std::vector<std::string>{"MIDI [Keys] kanał 2 nuta ON  62 vel 70"});
}

TEST_F(Routing, PacketWalkStopsAtSixtyFourWords) {
    for (uint32_t wordCount : {65u, std::numeric_limits<uint32_t>::max()}) {
        SCOPED_TRACE(wordCount);
        auto unit = loadUnit();
        MIDIEventList list;
        MIDIEventPacket packet;
        packet.wordCount = wordCount;
        for (uint8_t i = 0; i < kMIDIPacketMaxWords; ++i) packet.words[i] = channelVoiceWord(0xB0, i, 1);
        list.packets.push_back(packet);
        // The next packet is still read.
        list.packets.push_back(listOf({{channelVoiceWord(0x90, 100, 1)}}).packets[0]);
        ASSERT_TRUE(midi.send(keys, list));

        auto got = received(*unit);
        ASSERT_EQ(got.size(), 65u);
        EXPECT_EQ(got[0], "b0 00 01");
        EXPECT_EQ(got[63], "b0 3f 01");
        EXPECT_EQ(got[64], "90 64 01");
    }

    // A message that claims more words than the packet has ends the walk there.
    auto unit = loadUnit();
    ASSERT_TRUE(midi.send(keys, listOf({{channelVoiceWord(0x90, 1, 1), 0x40903C00}, {channelVoiceWord(0x90, 2, 1)}})));
    EXPECT_EQ(received(*unit), (std::vector<std::string>{"90 01 01", "90 02 01"}));
}

// Records the time of every assignment to an indicator's flag.
struct FlagRecorder {
    std::vector<std::pair<double, bool>> changes;
    void watch(Published<bool>& flag, const Clock& clock) {
        flag.onChange([this, &flag, &clock](const bool&) { changes.emplace_back(clock.uptime(), flag.get()); });
    }
};

// A light goes out a flash length after the last pulse that reached it; pulses come at most once
// a tenth of a second. A stream of notes keeps it lit; notes further apart light it once each.
TEST_F(Routing, ALightStaysLitWhileNotesComeAndGoesOutAFlashLengthAfterItsLastPulse) {
    struct Case {
        const char* name;
        double every; // s between notes, 20 notes
        std::vector<std::pair<double, double>> lit; // (on, off) relative to the first note
    };
    // Every 30 ms: pulses at 0, 0.12, 0.24, 0.36 and 0.48 (the first note more than 0.1 s after
    // the last pulse), so out at 0.60 although the last note came at 0.57.
    // Every 10 ms (for 0.19 s): pulses at 0 and 0.11, so out at 0.23.
    // Every 0.15 s: each note pulses and its light is out before the next.
    std::vector<std::pair<double, double>> apart;
    for (int i = 0; i < 20; ++i) apart.emplace_back(0.15 * i, 0.15 * i + 0.12);
    const std::vector<Case> cases = {
        {"every 30 ms", 0.03, {{0, 0.60}}},
        {"every 10 ms", 0.01, {{0, 0.23}}},
        {"every 0.15 s", 0.15, apart},
    };
    FlagRecorder global, slotMeter;
    global.watch(manager->activity->midi, clock);
    slotMeter.watch(slot().meter->midi, clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = loadUnit();
        global.changes.clear();
        slotMeter.changes.clear();

        const double start = clock.uptime();
        for (int i = 0; i < 20; ++i) {
            play(keys, i % 2 ? 0x80 : 0x90, 60, 100);
            clock.runPending();
            clock.advance(c.every);
        }
        clock.advance(1);

        for (FlagRecorder* r : {&global, &slotMeter}) {
            std::vector<double> on, off;
            for (auto [time, value] : r->changes) (value ? on : off).push_back(time - start);
            ASSERT_EQ(on.size(), c.lit.size());
            ASSERT_EQ(off.size(), c.lit.size());
            for (size_t i = 0; i < on.size(); ++i) {
                EXPECT_NEAR(on[i], c.lit[i].first, 1e-6);
                EXPECT_NEAR(off[i], c.lit[i].second, 1e-6);
            }
            EXPECT_FALSE(r->changes.back().second);
        }
        EXPECT_EQ(received(*unit).size(), 20u);
    }
}

TEST_F(Routing, ChangingTheChannelWhileANoteIsHeldReleasesItAndFiltersItsLateNoteOff) {
    auto unit = loadUnit();
    play(keys, 0x90, 60, 100);
    slot().channel = 3; // the change reaction rebuilds the routes at once
    play(keys, 0x80, 60, 0);
    // The old route's release: the note's note-off, sustain off and all-notes-off on its channel.
    EXPECT_EQ(received(*unit), (std::vector<std::string>{"90 3c 64", "80 3c 00", "b0 40 00", "b0 7b 00"}));
}

TEST_F(Routing, UnitWithoutBlockOrInstrumentNodeHasARouteButReceivesNothing) {
    SimInstrumentUnit::Options options;
    options.hasScheduleBlock = false;
    options.midiInstrumentNode = false;
    auto unit = loadUnit(options);
    ASSERT_EQ(manager->routesCopy().size(), 1u);
    play(keys, 0x90, 60, 100);
    clock.runPending();
    EXPECT_TRUE(received(*unit).empty());
    EXPECT_TRUE(slot().meter->midi.get()); // the route accepted it
}

// The thread that writes the lines sleeps until a record comes and goes back to sleep once it
// has written it: it neither polls while idle nor for a while after a note.
TEST_F(Routing, TheLineWriterWakesOnlyForRecords) {
    auto unit = loadUnit();
    auto writerSleeps = [] { return testing::sleepsSoFar(getpid(), "tn-midi-writer"); };
    auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    manager->router().flush();
    pause(50);
    const long idle = writerSleeps();
    ASSERT_GE(idle, 0) << "the writer names its thread";
    pause(200);
    EXPECT_EQ(writerSleeps(), idle) << "no record, no wake-up";

    play(keys, 0x90, 60, 100);
    pause(static_cast<int>(MidiRouter::kLineWindow * 1000) + 100);
    const long written = writerSleeps();
    EXPECT_GE(written, idle + 1);
    // One wake-up for the note's line, one for its pulse (the light was out), one for the look
    // after the window; on a loaded machine a hand-over to the log may also wait a moment for
    // its lock.
    EXPECT_LE(written, idle + 5) << "more wake-ups than one note can explain";
    pause(300);
    EXPECT_EQ(writerSleeps(), written) << "no polling after the note";
    EXPECT_EQ(midiLines().size(), 1u);
}

// During a stream of notes the writer takes what has come once a window (0.2 s) instead of
// waking for every note, and every line still arrives, in order.
TEST_F(Routing, AStreamOfNotesWakesTheLineWriterOncePerWindowAndKeepsEveryLine) {
    auto unit = loadUnit();
    auto writerSleeps = [] { return testing::sleepsSoFar(getpid(), "tn-midi-writer"); };
    manager->router().flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long before = writerSleeps();
    ASSERT_GE(before, 0);

    std::vector<std::string> expected;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) { // a note every 2 ms, from both sources in turn
        const auto note = static_cast<uint8_t>(30 + i % 60);
        play(i % 2 ? pads : keys, 0x90, note, 100);
        expected.push_back(std::string("MIDI [") + (i % 2 ? "Pads" : "Keys") + "] kanał 1 nuta ON  " +
                           std::to_string(note) + " vel 100");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // the last window, then the sleep
    const auto window = std::chrono::milliseconds(static_cast<int>(MidiRouter::kLineWindow * 1000));
    std::this_thread::sleep_for(window + std::chrono::milliseconds(100));
    const long sleeps = writerSleeps() - before;
    // A pass a window, and at the start one each for the first line and the two lights it lit.
    EXPECT_LE(sleeps, static_cast<long>(seconds / MidiRouter::kLineWindow) + 5) << "over " << seconds << " s";
    EXPECT_EQ(midiLines(), expected);
    EXPECT_EQ(received(*unit).size(), 100u);
}

// A burst of notes larger than the writer's queue within one window (3000 in about 0.12 s): the
// writer is woken whenever half the queue waits, so no line is dropped.
TEST_F(Routing, ABurstLargerThanTheWritersQueueLosesNoLine) {
    loadUnit();
    manager->router().flush();
    for (int i = 0; i < 3000; ++i) {
        play(i % 2 ? pads : keys, 0x90, static_cast<uint8_t>(i % 128), 100);
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    ASSERT_TRUE(manager->router().flush());
    EXPECT_EQ(manager->router().droppedRecords(), 0u);
    EXPECT_EQ(midiLines().size(), 3000u);
}

} // namespace
} // namespace tn::miditest
