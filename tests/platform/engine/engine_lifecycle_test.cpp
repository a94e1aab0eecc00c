// Start, stop, the output device binding and configuration changes.
#include "engine_fixture.h"

#include <chrono>
#include <thread>

namespace tn::enginetest {
namespace {

// Takes an engine through failed and successful starts, stops, device binding, configuration
// changes and destruction on simulated hardware. The fixture supplies the hardware, the clock, the
// engine and its bound device, and a test shapes that device before starting. Errors come back as
// text from start(), where an empty string means success, or as a status from the output unit.
// Work for the main queue runs when a test turns the clock with runPending(), so a queued change
// can be told from a delivered one.
class EngineLifecycle : public EngineFixture {};

TEST_F(EngineLifecycle, AFailedStartIsReportedWithItsDescription) {
    hw.updateDevice(deviceID, [](SimDevice& d) { d.startError = "Device busy"; });
    addChain({});
    EXPECT_EQ(engine->start(), "Device busy");
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->sampleRate(), 0);
    EXPECT_EQ(hw.stream(deviceID), nullptr) << "the failed stream is released";

    // With the error cleared the same engine must start, so a failed attempt may leave nothing
    // behind that blocks the next one.
    hw.updateDevice(deviceID, [](SimDevice& d) { d.startError.clear(); });
    EXPECT_EQ(engine->start(), "");
    EXPECT_TRUE(engine->isRunning());
}

TEST_F(EngineLifecycle, ADeviceThatCannotBeOpenedIsReported) {
    hw.updateDevice(deviceID, [](SimDevice& d) { d.openError = "No such card"; });
    EXPECT_EQ(engine->start(), "No such card");
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(EngineLifecycle, RunsAtTheDeviceRateAndStopsCleanly) {
    // Differs from the 48000 Hz the tap tests run at, so the engine has to take its rate from the
    // device.
    hw.updateDevice(deviceID, [](SimDevice& d) { d.nominalRate = 44100; });
    startStream();
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(engine->sampleRate(), 44100);
    EXPECT_EQ(engine->start(), "") << "starting a running engine changes nothing";
    // The empty result of the second start could hide a reopened stream; the count shows that it
    // did not open one.
    EXPECT_EQ(hw.streamsOpened(), 1);
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->sampleRate(), 0);
    EXPECT_EQ(hw.stream(deviceID), nullptr);
    engine->stop(); // a second stop does nothing
}

TEST_F(EngineLifecycle, TheOutputUnitRefusesDevicesItCannotPlayOn) {
    OutputUnit* out = engine->outputUnit();
    SimDevice inputOnly;
    inputOnly.outputChannels = {};
    AudioObjectID mic = hw.addDevice(inputOnly);
    AudioObjectID other = hw.addDevice({});

    EXPECT_NE(out->setCurrentDevice(0), kNoErr);
    EXPECT_NE(out->setCurrentDevice(999), kNoErr);
    EXPECT_NE(out->setCurrentDevice(mic), kNoErr);
    // The failure is used up by one refusal: the same call for the same device succeeds below.
    hw.failProperty(SimProperty::outputStreamConfiguration, 0x1234, other, 1);
    EXPECT_EQ(out->setCurrentDevice(other), 0x1234) << "the hardware's status is passed on";
    EXPECT_EQ(out->currentDevice(), deviceID) << "a refused device leaves the binding unchanged";

    EXPECT_EQ(out->setCurrentDevice(other), kNoErr);
    EXPECT_EQ(out->currentDevice(), other);
    ASSERT_EQ(engine->start(), "");
    EXPECT_NE(hw.stream(other), nullptr);
    EXPECT_NE(out->setCurrentDevice(deviceID), kNoErr) << "not while running";
}

TEST_F(EngineLifecycle, AFreshEngineIsBoundToTheDefaultOutput) {
    AudioObjectID second = hw.addDevice({});
    hw.setDefaultOutputDevice(second);
    // The default is switched before construction because a new engine takes its binding then,
    // with no call to setCurrentDevice.
    AudioEngine fresh(hw, clock);
    EXPECT_EQ(fresh.outputUnit()->currentDevice(), second);
}

TEST_F(EngineLifecycle, ConfigurationChangesArriveOnTheMainQueue) {
    int first = 0, second = 0;
    uint64_t a = engine->addConfigurationObserver([&] { ++first; });
    engine->addConfigurationObserver([&] { ++second; });
    startStream();

    // The device reports from its own thread; observers only run when the main queue turns.
    std::thread device([&] { hw.triggerConfigurationChange(deviceID); });
    // Once joined, the report is complete, so a count of 0 proves that delivery waits for the
    // queue and not that the thread was late.
    device.join();
    EXPECT_EQ(first, 0);
    clock.runPending();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    engine->removeConfigurationObserver(a);
    hw.triggerConfigurationChange(deviceID);
    clock.runPending();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST_F(EngineLifecycle, AChangeQueuedWhenTheEngineIsDestroyedDoesNothing) {
    int calls = 0;
    engine->addConfigurationObserver([&] { ++calls; });
    startStream();
    hw.triggerConfigurationChange(deviceID);
    // The change is still queued here, so its task runs after the engine is gone and must not
    // touch it or its observers.
    engine.reset();
    clock.runPending();
    EXPECT_EQ(calls, 0);
}

TEST_F(EngineLifecycle, NothingRendersAfterStopReturns) {
    Chain c = addChain({});
    SimDeviceStream& stream = startStream();
    stream.startRenderThread(64);
    // Waiting for 20 calls proves that the render thread is at work; otherwise stop() could come
    // before the first cycle and the test would show nothing.
    while (c.unit->renderCalls() < 20)
        std::this_thread::yield();
    engine->stop();
    uint64_t after = c.unit->renderCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.unit->renderCalls(), after);
}

TEST_F(EngineLifecycle, NodesLeftAttachedOutliveTheEngine) {
    Chain c = addChain({});
    startStream().cycle(32);
    engine.reset();
    // The test's own pointers keep the nodes alive, so their link back must be cleared or it would
    // point at a destroyed engine.
    EXPECT_EQ(c.node->engine(), nullptr);
    EXPECT_EQ(c.gain->engine(), nullptr);
    EXPECT_EQ(sum->engine(), nullptr);
}

} // namespace
} // namespace tn::enginetest
