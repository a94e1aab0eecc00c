#pragma once
// Our render graph: nodes attached to an engine, connected on the main thread, rendered on the
// output device's render thread from an immutable snapshot swapped in atomically.
//
// Threads: every public member of AudioEngine and of the nodes is main-thread only, except where
// a comment says otherwise. The render thread reads the published snapshot and the atomic
// parameters (gain, volume), and writes only memory of its own (see render_graph.h). The main
// thread never waits for it, except in removeRenderNotify, whose caller may free the
// notification's context as soon as it returns.
#include "platform/audio.h"
#include "platform/dispatch.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tn {

class AudioEngine;

// Status codes of the engine's output unit.
constexpr OSStatus kAudioEngineErrInvalidParameter = -50;
constexpr OSStatus kAudioEngineErrInvalidPropertyValue = -10851;
constexpr OSStatus kAudioEngineErrCannotDoInCurrentContext = -10863;

class AudioNode : public std::enable_shared_from_this<AudioNode> {
public:
    virtual ~AudioNode();
    AudioEngine* engine() const { return engine_; }

private:
    friend class AudioEngine;
    AudioEngine* engine_ = nullptr;
};

// Any unit behind the platform's AudioUnit interface.
class AudioUnitNode final : public AudioNode {
public:
    explicit AudioUnitNode(std::shared_ptr<AudioUnit> unit);
    AudioUnit& audioUnit() const { return *unit_; }
    const std::shared_ptr<AudioUnit>& unit() const { return unit_; }

private:
    std::shared_ptr<AudioUnit> unit_;
};

// One-band equaliser used as gain: global gain -96...24 dB, band 0 bypassed.
class EQNode final : public AudioNode {
public:
    explicit EQNode(int bands = 1);
    void setGlobalGain(float dB); // clamped to -96...24; any thread
    float globalGain() const { return gainDb_.load(std::memory_order_relaxed); }
    void setBandBypass(int band, bool bypass);
    bool bandBypass(int band) const;
    // Linear factor the render side uses (-96 dB is silence).
    float linearGain() const { return linear_.load(std::memory_order_relaxed); }
    // The value the render thread reads.
    const std::atomic<float>* linearGainSource() const { return &linear_; }

private:
    std::atomic<float> gainDb_{0};
    std::atomic<float> linear_{1};
    int bands_;
    bool bypass_[8] = {};
};

// Sums its inputs; its output volume applies to the sum.
class MixerNode final : public AudioNode {
public:
    MixerNode() = default;
    void setOutputVolume(float volume); // clamped to 0...1; any thread
    float outputVolume() const { return volume_.load(std::memory_order_relaxed); }
    // The value the render thread reads.
    const std::atomic<float>* volumeSource() const { return &volume_; }

private:
    std::atomic<float> volume_{1};
};

// A block of samples delivered to a tap, on the engine's tap thread.
struct AudioBufferView {
    bool interleaved = false;
    uint32_t channels = 0;
    uint32_t frames = 0;
    // interleaved: data[0] holds frames * channels samples; else data[c] holds frames samples.
    const float* const* data = nullptr;
    double sampleRate = 0;
};
using TapBlock = std::function<void(const AudioBufferView& buffer, const AudioTimeStamp& when)>;

class AudioEngine {
public:
    // hardware: device properties and streams; queue: where configuration changes are delivered.
    AudioEngine(AudioHardware& hardware, MainQueue& queue);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    MixerNode& mainMixerNode();
    std::shared_ptr<MixerNode> mainMixer();
    // The output node's audio unit (binding to a device, render notifications). Bound to the
    // default output at first; setCurrentDevice refuses a device without output channels and any
    // change while running.
    OutputUnit* outputUnit();

    void attach(const std::shared_ptr<AudioNode>& node);
    // Disconnects and removes the node; its memory is released only after the render thread
    // has left every snapshot that referred to it: at once when no cycle is in progress, else on
    // a later turn of the main queue.
    void detach(const std::shared_ptr<AudioNode>& node);
    // format none: the engine maps sample rate and channels (mono to both sides, more than two
    // channels: the first two).
    void connect(const std::shared_ptr<AudioNode>& from, const std::shared_ptr<AudioNode>& to,
                 std::optional<AudioFormat> format);
    void disconnectNodeOutput(const std::shared_ptr<AudioNode>& node);

    void prepare();
    // Opens and starts the output device's stream. Empty string on success, else a description.
    std::string start();
    void stop();
    bool isRunning() const;
    // Sample rate of the running device (0 when stopped).
    double sampleRate() const;

    // Configuration changes (buffer size or rate change, server shutdown, device error) are
    // delivered on the main queue. Returns a token for removeConfigurationObserver.
    uint64_t addConfigurationObserver(std::function<void()> observer);
    void removeConfigurationObserver(uint64_t token);

    // Installs a tap on output bus 0 of node; blocks of about bufferSize frames reach block on
    // the engine's tap thread through a lock-free queue, as many at a time as last
    // kTapWakeInterval (at least one), so a block waits at most that long. False when a tap
    // exists already.
    // Blocks hold the node's output as two deinterleaved channels at the device rate, each sample
    // exactly once and in order; a node the output does not reach delivers nothing.
    bool installTap(const std::shared_ptr<AudioNode>& node, uint32_t bus, uint32_t bufferSize,
                    TapBlock block);
    // After it returns the tap's block is not running and will not run again.
    void removeTap(const std::shared_ptr<AudioNode>& node, uint32_t bus);
    // Waits until every tap has been handed all complete blocks rendered so far. False on timeout.
    bool flushTaps(double timeoutSeconds = 2.0);
    // For a caller that wakes on a schedule of its own while it wants the blocks (a display
    // tick): while polled, the render thread wakes the tap thread for no block, and the caller
    // hands them on with deliverTapBlocks(), which runs the blocks on the calling thread. Ending
    // the polling hands what is waiting to the tap thread.
    void pollTaps(bool polled);
    void deliverTapBlocks();
    // Frames a tap lost because its block fell behind (the render side never waits for it).
    uint64_t tapDroppedFrames(const std::shared_ptr<AudioNode>& node, uint32_t bus) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tn
