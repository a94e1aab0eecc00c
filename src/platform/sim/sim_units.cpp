#include "platform/sim/sim_units.h"

#include <algorithm>
#include <cmath>

namespace tn {

SimSignalUnit::SimSignalUnit(Options options)
    : options_(std::move(options)), maxFrames_(options_.maximumFrames) {
    if (options_.levels.empty())
        options_.levels = {0.0f};
}

bool SimSignalUnit::setOutputFormat(const AudioFormat& format) {
    return options_.acceptsFormat && format.channels == options_.channels &&
           format.sampleRate == options_.sampleRate;
}

float SimSignalUnit::valueAt(uint32_t channel, uint64_t frame) const {
    float level = options_.levels[std::min<size_t>(channel, options_.levels.size() - 1)];
    switch (options_.signal) {
    case Signal::constant:
        return level;
    case Signal::sine:
        return level * static_cast<float>(std::sin(2.0 * M_PI * options_.frequency *
                                                   static_cast<double>(frame) / options_.sampleRate));
    case Signal::ramp:
        return level + options_.step * static_cast<float>(frame);
    }
    return 0;
}

OSStatus SimSignalUnit::render(const AudioTimeStamp& timeStamp, uint32_t frames, float* const* outputs) {
    thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    lastSampleTime_.store(timeStamp.sampleTime, std::memory_order_relaxed);
    if (frames > largest_.load(std::memory_order_relaxed))
        largest_.store(frames, std::memory_order_relaxed);
    if (frames > maxFrames_.load(std::memory_order_relaxed)) {
        renders_.fetch_add(1, std::memory_order_release);
        return -10874; // more frames than the unit's maximum
    }
    OSStatus status = renderStatus_.load(std::memory_order_relaxed);
    for (uint32_t c = 0; c < options_.channels; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            outputs[c][i] = status == kNoErr ? valueAt(c, position_ + i) : 0.0f;
    position_ += frames;
    frames_.fetch_add(frames, std::memory_order_relaxed);
    renders_.fetch_add(1, std::memory_order_release); // last: a reader that sees it sees the rest
    return status;
}

void SimSignalUnit::scheduleMIDIEvent(int64_t eventTime, uint8_t cable, int length, const uint8_t* bytes) {
    std::lock_guard g(mutex_);
    events_.push_back({eventTime, cable, std::vector<uint8_t>(bytes, bytes + std::max(length, 0))});
}

std::vector<SimSignalUnit::MIDIEvent> SimSignalUnit::midiEvents() const {
    std::lock_guard g(mutex_);
    return events_;
}

} // namespace tn
