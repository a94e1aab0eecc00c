// Note timing against a real JACK server: a JACK MIDI event sent at frame f of a cycle sounds at
// frame f of that same cycle, and two copies of a note from two sources a few frames apart across
// a cycle boundary reach an instrument once. The probe instrument changes its level at the frame
// of each event, by 0.25 per note-on held, so the captured output shows both where and how often.
#include "e2e_fixture.h"

#include <algorithm>

namespace tn::testing {
namespace {

class NoteTiming : public EndToEnd {
protected:
    // Our output as recorded by a separate client, indexed from its first recorded frame.
    void record(double seconds) {
        capture = captureOurOutput(seconds);
        capture->record();
        ASSERT_TRUE(host->queue.runUntil([&] { return capture->frames() > 0; }, 2));
    }
    size_t indexOf(jack_nframes_t frameTime) const {
        return static_cast<size_t>(static_cast<jack_nframes_t>(frameTime - capture->firstFrameTime()));
    }
    // The recorded frame where the sent message n of `keys` sounds (first frame above 0.1 from the
    // start of the cycle that carried it), or npos after two seconds.
    size_t onsetOf(JackMidiSender& keys, size_t n) {
        size_t at = JackCapture::npos;
        host->queue.runUntil(
            [&] {
                auto sent = keys.sentAt(n);
                return sent && (at = capture->findAbove(0, 0.1f, indexOf(*sent))) != JackCapture::npos;
            },
            2);
        return at;
    }
    bool silentAfter(JackMidiSender& keys, size_t n) {
        return host->queue.runUntil(
            [&] {
                auto sent = keys.sentAt(n);
                return sent &&
                       capture->findBelow(0, 0.01f, indexOf(*sent) + keys.sentOffset(n)) != JackCapture::npos;
            },
            2);
    }
    // The MIDI sources' unique id of a sender's port.
    int32_t idOf(const JackMidiSender& keys) const {
        for (auto& s : host->manager->midiSources.get())
            if (s.name == keys.portName())
                return s.id;
        return 0;
    }

    std::unique_ptr<JackCapture> capture;
};

TEST_F(NoteTiming, aJackEventSoundsAtItsOwnFrameInTheCycleItWasSentIn) {
    TembraManager& m = host->create();
    ASSERT_TRUE(host->choose(HostOnLinux::kProbe));
    JackMidiSender keys("keys");
    ASSERT_TRUE(host->startAndLoad()) << m.statusMessage.get();
    ASSERT_TRUE(host->queue.runUntil([&] { return !m.midiSources.get().empty(); }, 5));
    const uint32_t period = serverBufferSize();
    ASSERT_EQ(period, 256u);
    record(6);

    const uint32_t frames[] = {0, 1, period / 2, period - 1};
    for (int round = 0; round < 3; ++round)
        for (uint32_t f : frames) {
            SCOPED_TRACE(::testing::Message() << "frame " << f << ", round " << round);
            const size_t on = keys.send({0x90, 60, 100}, f);
            const size_t at = onsetOf(keys, on);
            ASSERT_NE(at, JackCapture::npos) << "never sounded";
            EXPECT_EQ(at, indexOf(*keys.sentAt(on)) + f)
                << "sounded " << static_cast<long>(at - indexOf(*keys.sentAt(on)))
                << " frames after the start of the cycle that carried it";
            const size_t off = keys.send({0x80, 60, 0}, f);
            ASSERT_TRUE(silentAfter(keys, off));
            host->queue.runFor(0.01);
        }
}

// Two sources send one note-on 6 frames apart, the first 3 frames before a cycle boundary and the
// second 3 frames after it, then one note-off each the same way.
struct DuplicateCase {
    uint32_t period;
    bool filtered; // the slot listens to the second source only; else to all inputs
};

class DuplicateAcrossCycles : public NoteTiming, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateAcrossCycles, reachesTheInstrumentOnce) {
    const DuplicateCase c = GetParam();
    TembraManager& m = host->create();
    ASSERT_TRUE(host->choose(HostOnLinux::kProbe));
    JackMidiSender first("keys-alsa-bridge"), second("keys");
    ASSERT_TRUE(host->queue.runUntil([&] { return m.midiSources.get().size() >= 2; }, 5));
    if (c.filtered)
        host->slot().sourceUID = idOf(second);
    m.bufferSize = static_cast<int>(c.period);
    ASSERT_TRUE(host->startAndLoad()) << m.statusMessage.get();
    ASSERT_EQ(serverBufferSize(), c.period);
    record(4);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // A cycle boundary a few periods ahead.
        const jack_nframes_t boundary = jack_last_frame_time(capture->client()) + 4 * c.period;
        first.sendAtFrameTime({0x90, 62, 100}, boundary - 3);
        const size_t on = second.sendAtFrameTime({0x90, 62, 100}, boundary + 3);
        first.sendAtFrameTime({0x80, 62, 0}, boundary + 2 * c.period - 3);
        const size_t off = second.sendAtFrameTime({0x80, 62, 0}, boundary + 2 * c.period + 3);
        ASSERT_TRUE(host->queue.runUntil([&] { return second.sentAt(off).has_value(); }, 2));
        host->queue.runFor(0.05);
        ASSERT_TRUE(first.sentAt(0).has_value());
        const std::vector<float> left = capture->samples(0);
        const size_t from = indexOf(*second.sentAt(on)) - c.period;
        const size_t to = indexOf(*second.sentAt(off)) + 2 * c.period;
        ASSERT_LT(to, left.size());
        const float peak =
            *std::max_element(left.begin() + static_cast<long>(from), left.begin() + static_cast<long>(to));
        // One note-on held: the probe's 0.25 at the master volume; twice that for both copies.
        EXPECT_NEAR(peak, 0.25 * m.masterVolume.get(), 0.01) << "both copies reached the instrument?";
        EXPECT_LT(left[to - 1], 0.01f) << "a note-on without its note-off: the note hangs";
    }
    if (!c.filtered) {
        // During a stream of notes the lines reach the log within the writer's line window.
        EXPECT_TRUE(host->queue.runUntil(
            [&] { return host->loggedStartingWith("MIDI [keys:out] kanał 1 nuta ON  62 vel 100", "duplikat"); },
            1));
    }
}

INSTANTIATE_TEST_SUITE_P(Periods, DuplicateAcrossCycles,
                         ::testing::Values(DuplicateCase{64, false}, DuplicateCase{256, false},
                                           DuplicateCase{256, true},
                                           DuplicateCase{1024, false}, DuplicateCase{1024, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.period) +
                                    (info.param.filtered ? "Filtered" : "AllInputs");
                         });

} // namespace
} // namespace tn::testing
