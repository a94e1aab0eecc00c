#include "platform/engine/tap_thread.h"

#include <algorithm>
#include <chrono>

namespace tn::engine {

namespace {
// Level taps ask for ~1024-frame blocks (21 ms at 48 kHz); waking every 10 ms keeps the meter
// current with a third of the wake-ups of a shorter period.
constexpr auto kPollPeriod = std::chrono::milliseconds(10);
}

TapThread::TapThread() : thread_([this] { run(); }) {}

TapThread::~TapThread() {
    {
        std::lock_guard g(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TapThread::add(std::shared_ptr<TapRing> ring, uint32_t blockFrames, TapBlock block) {
    auto tap = std::make_shared<Tap>();
    tap->ring = std::move(ring);
    tap->blockFrames = blockFrames;
    tap->block = std::move(block);
    tap->scratch.assign(static_cast<size_t>(blockFrames) * tap->ring->channels(), 0.0f);
    for (uint32_t c = 0; c < tap->ring->channels(); ++c)
        tap->channels.push_back(tap->scratch.data() + static_cast<size_t>(c) * blockFrames);
    std::lock_guard g(mutex_);
    taps_.push_back(std::move(tap));
}

void TapThread::remove(const TapRing* ring) {
    std::shared_ptr<Tap> removed;
    std::unique_lock g(mutex_);
    auto it = std::find_if(taps_.begin(), taps_.end(), [&](const auto& t) { return t->ring.get() == ring; });
    if (it == taps_.end())
        return;
    removed = *it;
    removed->removed.store(true, std::memory_order_release);
    taps_.erase(it);
    if (std::this_thread::get_id() == thread_.get_id())
        return;
    delivered_.wait(g, [&] { return busy_ != removed; });
}

bool TapThread::idleLocked() const {
    if (busy_)
        return false;
    for (auto& t : taps_)
        if (t->ring->readable() >= t->blockFrames)
            return false;
    return true;
}

bool TapThread::flush(double timeoutSeconds) {
    if (std::this_thread::get_id() == thread_.get_id())
        return false; // from a tap's own block
    std::unique_lock g(mutex_);
    wake_.notify_all();
    // Two complete passes after the call guarantee that every block written before it was seen.
    uint64_t target = passes_ + 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!(passes_ >= target && idleLocked())) {
        wake_.notify_all();
        if (delivered_.wait_until(g, deadline) == std::cv_status::timeout)
            return passes_ >= target && idleLocked();
    }
    return true;
}

bool TapThread::deliverOne(Tap& tap) {
    TapRing& ring = *tap.ring;
    if (!tap.block || ring.readable() < tap.blockFrames)
        return false;
    uint64_t start = ring.readPosition();
    for (uint32_t c = 0; c < ring.channels(); ++c)
        ring.copyOut(c, tap.scratch.data() + static_cast<size_t>(c) * tap.blockFrames, tap.blockFrames);
    ring.consume(tap.blockFrames);

    TapRing::Mark m = ring.markFor(start);
    AudioTimeStamp when;
    when.flags = m.flags;
    when.sampleTime = m.sampleTime + static_cast<double>(start - m.frame);
    double rate = ring.sampleRate.load(std::memory_order_relaxed);
    when.hostTime = m.hostTime + (rate > 0 ? static_cast<uint64_t>((start - m.frame) / rate * 1e9) : 0);

    AudioBufferView view;
    view.interleaved = false;
    view.channels = ring.channels();
    view.frames = tap.blockFrames;
    view.data = tap.channels.data();
    view.sampleRate = rate;
    tap.block(view, when);
    return true;
}

void TapThread::run() {
    std::unique_lock g(mutex_);
    while (!quit_) {
        bool any = false;
        std::vector<std::shared_ptr<Tap>> taps = taps_;
        for (auto& tap : taps) {
            if (quit_)
                break;
            if (std::find(taps_.begin(), taps_.end(), tap) == taps_.end())
                continue; // removed meanwhile
            busy_ = tap;
            g.unlock();
            while (!tap->removed.load(std::memory_order_acquire) && deliverOne(*tap))
                any = true;
            g.lock();
            busy_.reset();
            delivered_.notify_all();
        }
        ++passes_;
        delivered_.notify_all();
        if (!any && !quit_)
            wake_.wait_for(g, kPollPeriod);
    }
}

} // namespace tn::engine
