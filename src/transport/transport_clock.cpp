#include "transport/transport_clock.h"

#include <algorithm>
#include <cmath>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TN_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TN_LEAK_CHECKER 1
#endif
#endif
#ifdef TN_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace tn {

namespace {

constexpr double kDisplayPeriod = 1.0 / 30.0; // seconds
constexpr double kFallbackSampleRate = 48000; // Hz
constexpr auto kRelaxed = std::memory_order_relaxed;

// The render thread and plug-ins must never fall back to a locked atomic.
static_assert(std::atomic<double>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

int clampTempo(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, TransportClock::kMinTempo, TransportClock::kMaxTempo));
}

} // namespace

TransportClock::TransportClock(Preferences& defaults, MainQueue& queue, DiagnosticLog& log)
    : defaults_(defaults), queue_(queue), log_(log), state_(new TransportState) {
#ifdef TN_LEAK_CHECKER
    __lsan_ignore_object(state_); // kept for the life of the process on purpose
#endif
    syncEnabled.onChange([this](const bool& old) {
        if (old == syncEnabled.get())
            return;
        defaults_.set("syncEnabled", syncEnabled.get());
        if (!syncEnabled.get())
            stopPlaying();
        if (onSyncChange)
            onSyncChange();
    });
    syncEnabled = defaults_.boolean("syncEnabled");
    if (defaults_.has("tempo"))
        tempo = clampTempo(defaults_.integer("tempo"));
    state_->requestedTempo.store(tempo.get(), kRelaxed);
    state_->tempo.store(tempo.get(), kRelaxed);
}

// state_ is deliberately not freed: host blocks handed to plug-ins keep pointing at it, and a
// notification still attached to an output unit only ever touches it.
TransportClock::~TransportClock() {
    if (timer_)
        timer_->cancel();
}

void TransportClock::setTempo(int value) {
    int clamped = clampTempo(value);
    if (clamped == tempo.get())
        return;
    tempo = clamped;
    defaults_.set("tempo", clamped);
    state_->requestedTempo.store(clamped, kRelaxed);
}

void TransportClock::play() {
    if (!syncEnabled.get() || !outputUnit_ || isPlaying.get())
        return;
    state_->command.fetch_add(1, kRelaxed); // odd: play requested
    isPlaying = true;
    showPosition(0);
    std::weak_ptr<TransportClock> weak = weak_from_this();
    timer_ = queue_.repeat(kDisplayPeriod, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        const TransportState& s = *self->state_;
        // Until the render side has taken the latest request the record still shows the old position.
        if (s.seenCommand.load(kRelaxed) == s.command.load(kRelaxed))
            self->showPosition(s.beat.load(kRelaxed));
    });
}

void TransportClock::stopPlaying() {
    if (!isPlaying.get())
        return;
    state_->command.fetch_add(1, kRelaxed); // even: stop requested
    isPlaying = false;
    if (timer_)
        timer_->cancel();
    timer_.reset();
}

void TransportClock::showPosition(double beat) {
    auto whole = static_cast<int64_t>(std::max(beat, 0.0));
    int newBar = static_cast<int>(whole / 4 + 1);
    int newBeat = static_cast<int>(whole % 4 + 1);
    if (bar.get() != newBar)
        bar = newBar;
    if (beatInBar.get() != newBeat)
        beatInBar = newBeat;
}

void TransportClock::start(OutputUnit* unit, double sampleRate) {
    detach();

    // No notification is attached yet, so the main thread may write the render-side fields here.
    TransportState& s = *state_;
    s.seenCommand.store(s.command.load(kRelaxed), kRelaxed);
    s.playing.store(false, kRelaxed);
    s.changed.store(false, kRelaxed);
    s.beat.store(0, kRelaxed);
    s.samples.store(0, kRelaxed);
    s.beatAdvance.store(0, kRelaxed);
    s.sampleAdvance.store(0, kRelaxed);
    s.sampleRate.store(sampleRate > 0 ? sampleRate : kFallbackSampleRate, kRelaxed);

    if (!unit)
        return;
    OSStatus status = unit->addRenderNotify(&TransportClock::renderNotify, state_);
    if (status != kNoErr) {
        log_.line("Zegar transportu nie działa, błąd " + std::to_string(status));
        return;
    }
    outputUnit_ = unit;
}

void TransportClock::detach() {
    stopPlaying();
    if (outputUnit_)
        outputUnit_->removeRenderNotify(&TransportClock::renderNotify, state_);
    outputUnit_ = nullptr;
    showPosition(0);
}

void TransportClock::connect(AudioUnit& unit) {
    if (!syncEnabled.get())
        return;
    // The blocks capture only the record's fixed address, never the clock.
    const TransportState* s = state_;
    unit.setMusicalContextBlock([s](MusicalContext& out) {
        out = musicalContext(*s);
        return true;
    });
    unit.setTransportStateBlock([s](TransportStateInfo& out) {
        out = transportStateInfo(*s);
        return true;
    });
}

// Render thread: reads and writes only the record; no allocation, locks or calls out.
OSStatus TransportClock::renderNotify(void* context, uint32_t actionFlags, const AudioTimeStamp&,
                                      uint32_t bus, uint32_t frames) {
    if (bus != 0 || frames == 0 || !(actionFlags & kRenderPreRender))
        return kNoErr;
    TransportState& s = *static_cast<TransportState*>(context);

    // Apply the previous buffer's movement.
    s.beat.store(s.beat.load(kRelaxed) + s.beatAdvance.load(kRelaxed), kRelaxed);
    s.samples.store(s.samples.load(kRelaxed) + s.sampleAdvance.load(kRelaxed), kRelaxed);

    uint64_t command = s.command.load(kRelaxed);
    bool changed = command != s.seenCommand.load(kRelaxed);
    s.changed.store(changed, kRelaxed);
    if (changed) {
        s.seenCommand.store(command, kRelaxed);
        bool playing = (command & 1) != 0;
        s.playing.store(playing, kRelaxed);
        if (playing) { // Play always starts at bar 1, beat 1.
            s.beat.store(0, kRelaxed);
            s.samples.store(0, kRelaxed);
        }
    }

    double tempo = s.requestedTempo.load(kRelaxed);
    s.tempo.store(tempo, kRelaxed);
    if (s.playing.load(kRelaxed)) {
        s.sampleAdvance.store(frames, kRelaxed);
        s.beatAdvance.store(frames / s.sampleRate.load(kRelaxed) * tempo / 60.0, kRelaxed);
    } else {
        s.sampleAdvance.store(0, kRelaxed);
        s.beatAdvance.store(0, kRelaxed);
    }
    return kNoErr;
}

// Any plug-in thread.
MusicalContext TransportClock::musicalContext(const TransportState& s) {
    MusicalContext c;
    double beat = s.beat.load(kRelaxed);
    double tempo = s.tempo.load(kRelaxed);
    c.currentTempo = tempo;
    c.timeSignatureNumerator = 4.0;
    c.timeSignatureDenominator = 4;
    c.currentBeatPosition = beat;
    // std::llround rounds halves away from zero; a whole beat gives 0.
    c.sampleOffsetToNextBeat =
        std::llround((std::ceil(beat) - beat) * 60.0 / tempo * s.sampleRate.load(kRelaxed));
    c.currentMeasureDownbeatPosition = std::floor(beat * 0.25) * 4.0;
    return c;
}

// Any plug-in thread.
TransportStateInfo TransportClock::transportStateInfo(const TransportState& s) {
    TransportStateInfo t;
    if (s.playing.load(kRelaxed))
        t.flags |= kTransportStateMoving;
    if (s.changed.load(kRelaxed))
        t.flags |= kTransportStateChanged;
    t.currentSamplePosition = s.samples.load(kRelaxed);
    t.cycleStartBeatPosition = 0;
    t.cycleEndBeatPosition = 0;
    return t;
}

} // namespace tn
