#pragma once
// An offline audio device: one output device whose stream renders as fast as possible on its own
// thread into memory, for bouncing and for measuring the engine without a sound card. Overload
// listeners are accepted and never fire.
//
// Threads: the hardware's members may be called from any thread; the stream renders on its own
// thread between start() and stop() (or until the requested frames are rendered).
#include "platform/audio.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tn {

class OfflineAudioHardware;

class OfflineDeviceStream final : public DeviceStream {
public:
    ~OfflineDeviceStream() override;
    std::string start(DeviceRenderer& renderer, std::function<void()> configurationChanged) override;
    void stop() override;
    double sampleRate() const override { return rate_; }
    uint32_t channelCount() const override { return channels_; }
    uint32_t maximumFrames() const override { return bufferFrames_; }

private:
    friend class OfflineAudioHardware;
    OfflineDeviceStream(OfflineAudioHardware& hardware, double rate, uint32_t channels, uint32_t bufferFrames,
                        uint64_t framesToRender);
    void run(DeviceRenderer& renderer);

    OfflineAudioHardware& hardware_;
    double rate_;
    uint32_t channels_;
    uint32_t bufferFrames_;
    uint64_t framesToRender_;
    std::vector<std::vector<float>> scratch_;
    std::vector<float*> out_;
    std::atomic<bool> run_{false};
    std::thread thread_;
};

class OfflineAudioHardware final : public AudioHardware {
public:
    static constexpr AudioObjectID kDevice = 1;

    struct Settings {
        double sampleRate = 48000;
        uint32_t channels = 2;
        uint32_t bufferFrames = 512; // frames per render cycle
        // Frames each stream renders and keeps before it goes quiet; 0: render (and keep nothing)
        // until stopped.
        uint64_t framesToRender = 0;
        std::string name = "Offline";
        std::string uid = "offline";
    };

    explicit OfflineAudioHardware(Settings settings);
    OfflineAudioHardware() : OfflineAudioHardware(Settings{}) {}

    // AudioHardware: one device, kDevice.
    OSStatus deviceList(std::vector<AudioObjectID>& devices) override;
    OSStatus defaultOutputDevice(AudioObjectID& device) override;
    OSStatus outputStreamConfiguration(AudioObjectID device,
                                       std::vector<uint32_t>& channelsPerBuffer) override;
    OSStatus deviceName(AudioObjectID device, std::string& name) override;
    OSStatus deviceUID(AudioObjectID device, std::string& uid) override;
    OSStatus nominalSampleRate(AudioObjectID device, double& rate) override;
    OSStatus bufferFrameSize(AudioObjectID device, uint32_t& frames) override;
    // 16...8192 frames; used by streams opened afterwards.
    OSStatus setBufferFrameSize(AudioObjectID device, uint32_t frames) override;
    OSStatus bufferFrameSizeRange(AudioObjectID device, double& minimum, double& maximum) override;
    OSStatus addOverloadListener(AudioObjectID device, std::function<void()> listener,
                                 uint64_t& token) override;
    OSStatus removeOverloadListener(AudioObjectID device, uint64_t token) override;
    std::unique_ptr<DeviceStream> openOutputStream(AudioObjectID device, std::string& error) override;

    // Waits until the running stream has rendered its framesToRender. False on timeout, or when
    // no stream renders a fixed length.
    bool waitUntilDone(double timeoutSeconds);
    // Frames rendered by the current (or last) stream.
    uint64_t renderedFrames() const { return rendered_.load(); }
    uint64_t cycles() const { return cycles_.load(); }
    // The audio kept by the last stream with a fixed length; empty until it is done.
    std::vector<float> audio(uint32_t channel) const;

private:
    friend class OfflineDeviceStream;
    void begin(uint64_t framesToRender);
    void finish();
    // One property read of the one device: read(const Settings&) under the lock.
    template <class Read> OSStatus readSettings(AudioObjectID device, Read read) const;

    mutable std::mutex mutex_;
    std::condition_variable done_;
    Settings settings_;
    bool finished_ = false;
    bool fixedLength_ = false;
    uint64_t nextToken_ = 1;
    std::vector<uint64_t> listeners_;
    std::vector<std::vector<float>> audio_; // written by the render thread, preallocated
    std::atomic<uint64_t> rendered_{0};
    std::atomic<uint64_t> cycles_{0};
};

} // namespace tn
