#pragma once
// ALSA PCM output devices: the device hints with output direction, a non-blocking hardware
// parameter query, and playback through a real-time thread of ours.
//
// Threads: the free functions and the stream's main members run on the main thread. The
// playback thread renders, writes to the device and recovers underruns; underruns and device
// errors are handed to a helper thread of ours, which calls onUnderrun and the stream's
// configuration-change function.
#include "platform/audio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tn {

struct AlsaOutputHint {
    std::string name;        // the PCM name, e.g. "default" or "hw:CARD=PCH,DEV=0"
    std::string description; // the hint's description, lines joined with ", "
};

// PCM hints that can play (no direction or output), without the "null" device, in hint order.
std::vector<AlsaOutputHint> alsaOutputHints();

struct AlsaCapabilities {
    double sampleRate = 0;      // the rate nearest 48000 Hz
    uint32_t channels = 0;      // the count nearest 2
    uint32_t minimumPeriod = 0; // period frames at that rate, within 16 ... 4096
    uint32_t maximumPeriod = 0;
};

// Opens the device without blocking and asks its hardware parameters. 0 or a negative errno
// (busy, missing, or no configuration our stream could use).
int queryAlsaDevice(const std::string& name, AlsaCapabilities& caps);

// Playback into one PCM device at the rate, channel count and period the device accepted.
// Destroying it stops it and closes the device.
class AlsaPlayback final : public DeviceStream {
public:
    // Opens and configures the device for `sampleRate` with periods of about `periodFrames`.
    // Null with `error` set when the device cannot be opened or configured. onUnderrun runs on
    // our helper thread with the number of underruns since its last call.
    static std::unique_ptr<AlsaPlayback> open(const std::string& name, double sampleRate,
                                              uint32_t periodFrames,
                                              std::function<void(uint32_t underruns)> onUnderrun,
                                              std::string& error);
    ~AlsaPlayback() override;

    std::string start(DeviceRenderer& renderer, std::function<void()> configurationChanged) override;
    void stop() override;
    double sampleRate() const override;
    uint32_t channelCount() const override;
    // The period: every render is exactly this long.
    uint32_t maximumFrames() const override;

    // Main thread: reports a configuration change of the device (for example a new period that
    // needs a new stream) through the function given to start(), from our helper thread.
    void reportConfigurationChange();

    const std::string& deviceName() const;
    // True while the playback thread runs with SCHED_FIFO.
    bool isRealtime() const;

    struct Impl;

private:
    explicit AlsaPlayback(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tn
