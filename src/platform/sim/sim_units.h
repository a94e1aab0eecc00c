#pragma once
// A simulated unit for engine tests: N output channels carrying a constant, a sine or a ramp
// (a frame counter, to check order and continuity), counting its renders and recording the MIDI
// it is sent. render() never allocates or locks.
#include "platform/audio.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tn {

class SimSignalUnit final : public AudioUnit, public MIDIEventSink {
public:
    enum class Signal { constant, sine, ramp };
    struct Options {
        uint32_t channels = 2;
        double sampleRate = 48000;
        Signal signal = Signal::constant;
        // Per channel (the last entry repeats): the constant, the sine's amplitude, or the ramp's
        // value at frame 0.
        std::vector<float> levels{0.5f};
        double frequency = 440; // sine
        float step = 1.0f;      // ramp: increase per frame
        uint32_t maximumFrames = 4096;
        bool acceptsFormat = true;
    };
    struct MIDIEvent {
        int64_t time;
        uint8_t cable;
        std::vector<uint8_t> bytes;
    };

    explicit SimSignalUnit(Options options);
    SimSignalUnit() : SimSignalUnit(Options{}) {}

    uint32_t outputBusCount() const override { return 1; }
    uint32_t outputChannelCount() const override { return options_.channels; }
    double sampleRate() const override { return options_.sampleRate; }
    bool setOutputFormat(const AudioFormat& format) override;
    void setMaximumFramesToRender(uint32_t frames) override { maxFrames_.store(frames); }
    uint32_t maximumFramesToRender() const override { return maxFrames_.load(); }
    std::optional<PlistDict> fullStateForDocument() override { return std::nullopt; }
    bool setFullStateForDocument(const PlistDict&) override { return false; }
    void setMusicalContextBlock(MusicalContextBlock) override {}
    void setTransportStateBlock(TransportStateBlock) override {}
    MIDIEventSink* scheduleMIDIEventBlock() override { return this; }
    OSStatus render(const AudioTimeStamp& timeStamp, uint32_t frames, float* const* outputs) override;

    // Any thread; recorded at once (the tests read what was scheduled).
    void scheduleMIDIEvent(int64_t eventTime, uint8_t cable, int length, const uint8_t* bytes) override;

    // --- test side ---
    std::vector<MIDIEvent> midiEvents() const;
    // Non-zero: render() returns it (and the engine treats the buffers as silence).
    void failRender(OSStatus status) { renderStatus_.store(status); }
    uint64_t renderCalls() const { return renders_.load(std::memory_order_acquire); }
    uint64_t framesRendered() const { return frames_.load(); }
    uint32_t largestRender() const { return largest_.load(); }
    double lastSampleTime() const { return lastSampleTime_.load(); }
    std::thread::id renderThread() const { return thread_.load(); }
    // The value the signal has on `channel` at the unit's frame `frame`.
    float valueAt(uint32_t channel, uint64_t frame) const;

private:
    Options options_;
    std::atomic<uint32_t> maxFrames_;
    std::atomic<OSStatus> renderStatus_{kNoErr};
    std::atomic<uint64_t> renders_{0};
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint32_t> largest_{0};
    std::atomic<double> lastSampleTime_{-1};
    std::atomic<std::thread::id> thread_{};
    uint64_t position_ = 0; // render thread
    mutable std::mutex mutex_;
    std::vector<MIDIEvent> events_;
};

} // namespace tn
