// Render notifications on the output unit: order, flags, bus, frame counts and sample times.
#include "engine_fixture.h"

#include <vector>

namespace tn::enginetest {
namespace {

// Records what the output unit hands to its render notifications and compares it with the expected
// calls. A Recorder is registered as the context of its own static proc, which appends one Call
// per invocation to a vector that several recorders can share, so the vector also shows the order
// between them. Tests drive the cycles by hand, which makes the number of calls exact: one before
// and one after the render for each registered recorder.
struct Call {
    int who;
    uint32_t flags;
    double sampleTime;
    uint32_t bus;
    uint32_t frames;
    // Compares sampleTime exactly, which works because the expected times are whole frame counts.
    bool operator==(const Call&) const = default;
};

// Test-thread recorder (the cycles run on the test thread).
struct Recorder {
    int who;
    // Not owned: the vector has to outlive the cycles that run while the recorder is registered.
    std::vector<Call>* calls;
    static OSStatus proc(void* context, uint32_t flags, const AudioTimeStamp& ts, uint32_t bus,
                         uint32_t frames) {
        // The context is the address given at registration, so a Recorder must not move or go away
        // while it is registered.
        auto* r = static_cast<Recorder*>(context);
        r->calls->push_back({r->who, flags, ts.sampleTime, bus, frames});
        return kNoErr;
    }
};

class EngineNotify : public EngineFixture {};

TEST_F(EngineNotify, PreAndPostSurroundEachCycleWithSampleTimesThatCountFrames) {
    std::vector<Call> calls;
    Recorder a{1, &calls}, b{2, &calls};
    ASSERT_EQ(engine->outputUnit()->addRenderNotify(&Recorder::proc, &a), kNoErr);
    ASSERT_EQ(engine->outputUnit()->addRenderNotify(&Recorder::proc, &b), kNoErr);
    SimDeviceStream& stream = startStream();

    ASSERT_TRUE(stream.cycle(256));
    ASSERT_TRUE(stream.cycle(128));
    stream.loseFrames(512); // a lost buffer
    ASSERT_TRUE(stream.cycle(256));

    // Both pre calls come before both post calls, each pair in the order of registration; the post
    // calls are not reversed. The times add up the frames before each cycle: 0, then 256, then 256
    // + 128 + 512 lost = 896.
    const std::vector<Call> expected = {
        {1, kRenderPreRender, 0, 0, 256},    {2, kRenderPreRender, 0, 0, 256},
        {1, kRenderPostRender, 0, 0, 256},   {2, kRenderPostRender, 0, 0, 256},
        {1, kRenderPreRender, 256, 0, 128},  {2, kRenderPreRender, 256, 0, 128},
        {1, kRenderPostRender, 256, 0, 128}, {2, kRenderPostRender, 256, 0, 128},
        {1, kRenderPreRender, 896, 0, 256},  {2, kRenderPreRender, 896, 0, 256},
        {1, kRenderPostRender, 896, 0, 256}, {2, kRenderPostRender, 896, 0, 256},
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(EngineNotify, TheTimeStampCarriesValidSampleAndHostTimes) {
    struct Seen {
        AudioTimeStamp ts;
        static OSStatus proc(void* c, uint32_t flags, const AudioTimeStamp& ts, uint32_t, uint32_t) {
            // The proc runs twice per cycle; only the stamp from before the render is kept.
            if (flags & kRenderPreRender)
                static_cast<Seen*>(c)->ts = ts;
            return kNoErr;
        }
    } seen;
    engine->outputUnit()->addRenderNotify(&Seen::proc, &seen);
    SimDeviceStream& stream = startStream();
    clock.setHostTicks(123456789);
    stream.setClock(&clock);
    // A new stream would count from 0, so 4800 can only come from the explicit sample time passed
    // here.
    ASSERT_TRUE(stream.cycle(64, 4800));
    EXPECT_TRUE(seen.ts.flags & AudioTimeStamp::kSampleTimeValid);
    EXPECT_TRUE(seen.ts.flags & AudioTimeStamp::kHostTimeValid);
    EXPECT_EQ(seen.ts.sampleTime, 4800);
    EXPECT_EQ(seen.ts.hostTime, 123456789u);
}

TEST_F(EngineNotify, ARemovedNotificationIsNotCalledAgain) {
    std::vector<Call> calls;
    Recorder a{1, &calls}, b{2, &calls};
    engine->outputUnit()->addRenderNotify(&Recorder::proc, &a);
    engine->outputUnit()->addRenderNotify(&Recorder::proc, &b);
    SimDeviceStream& stream = startStream();
    ASSERT_EQ(engine->outputUnit()->removeRenderNotify(&Recorder::proc, &a), kNoErr);
    ASSERT_TRUE(stream.cycle(32));
    // One cycle gives the remaining recorder its pre and post call; a leftover registration would
    // make it four.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].who, 2);
    EXPECT_EQ(calls[1].who, 2);
}

TEST_F(EngineNotify, AddingNothingOrRemovingAnUnknownNotificationFails) {
    std::vector<Call> calls;
    Recorder a{1, &calls};
    EXPECT_NE(engine->outputUnit()->addRenderNotify(nullptr, &a), kNoErr);
    EXPECT_NE(engine->outputUnit()->removeRenderNotify(&Recorder::proc, &a), kNoErr);
    engine->outputUnit()->addRenderNotify(&Recorder::proc, &a);
    EXPECT_NE(engine->outputUnit()->removeRenderNotify(&Recorder::proc, nullptr), kNoErr)
        << "context must match";
    // Succeeds only if the mismatched removal above left the registration in place.
    EXPECT_EQ(engine->outputUnit()->removeRenderNotify(&Recorder::proc, &a), kNoErr);
}

TEST_F(EngineNotify, NotificationsKeepWorkingAfterAStopAndStart) {
    std::vector<Call> calls;
    Recorder a{1, &calls};
    engine->outputUnit()->addRenderNotify(&Recorder::proc, &a);
    startStream().cycle(16);
    engine->stop();
    // Removing while stopped is allowed; the host does it after stopping.
    EXPECT_EQ(engine->outputUnit()->removeRenderNotify(&Recorder::proc, &a), kNoErr);
    engine->outputUnit()->addRenderNotify(&Recorder::proc, &a);
    // Drops the two calls of the first run, so the size check below counts the second stream
    // alone.
    calls.clear();
    // Stopping releases the stream, so the reference has to be fetched again after the restart.
    SimDeviceStream& stream = startStream();
    ASSERT_TRUE(stream.cycle(16));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sampleTime, 0) << "a new stream counts from zero";
}

} // namespace
} // namespace tn::enginetest
