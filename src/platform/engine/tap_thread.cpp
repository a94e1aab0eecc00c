#include "platform/engine/tap_thread.h"

#include "core/thread_name.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tn::engine {

TapThread::TapThread() {
    sem_init(&wake_, 0, 0);
    thread_ = std::thread([this] { run(); });
}

TapThread::~TapThread() {
    quit_.store(true);
    sem_post(&wake_);
    thread_.join();
    sem_destroy(&wake_);
}

void TapThread::add(std::shared_ptr<TapRing> ring, uint32_t blockFrames, TapBlock block) {
    auto tap = std::make_shared<Tap>();
    tap->ring = std::move(ring);
    tap->blockFrames = blockFrames;
    tap->block = std::move(block);
    tap->scratch.assign(static_cast<size_t>(blockFrames) * tap->ring->channels(), 0.0f);
    for (uint32_t c = 0; c < tap->ring->channels(); ++c)
        tap->channels.push_back(tap->scratch.data() + static_cast<size_t>(c) * blockFrames);
    tap->ring->setWake(&wake_, tapWakeFrames(blockFrames, tap->ring->sampleRate.load()));
    {
        std::lock_guard g(mutex_);
        tap->ring->setPolled(polled_);
        taps_.push_back(std::move(tap));
        ++listVersion_;
    }
    sem_post(&wake_); // blocks may have been written before the tap was listed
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
    ++listVersion_;
    if (inPass() || std::this_thread::get_id() == thread_.get_id())
        return;
    delivered_.wait(g, [&] { return busy_ != removed.get(); });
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
    if (inPass())
        return false; // from a tap's block in a pass of this thread
    // Two complete passes after the call guarantee that every block written before it was seen.
    const uint64_t target = passes_ + 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!(passes_ >= target && idleLocked())) {
        sem_post(&wake_);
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

// One walk over the list, in place: each tap's blocks are delivered outside the lock, and a
// change of the list meanwhile (a tap added or removed by the main thread or by a block) starts
// the walk again from the top, where a tap already drained has nothing left to deliver.
void TapThread::pass(std::unique_lock<std::mutex>& g) {
    for (size_t i = 0; i < taps_.size() && !quit_.load(std::memory_order_relaxed);) {
        std::shared_ptr<Tap> tap = taps_[i];
        const uint64_t version = listVersion_;
        busy_ = tap.get();
        g.unlock();
        while (!tap->removed.load(std::memory_order_acquire) && deliverOne(*tap)) {
        }
        g.lock();
        busy_ = nullptr;
        delivered_.notify_all();
        i = listVersion_ == version ? i + 1 : 0;
    }
    ++passes_;
    delivered_.notify_all();
}

void TapThread::setPolled(bool polled) {
    {
        std::lock_guard g(mutex_);
        if (polled_ == polled)
            return;
        polled_ = polled;
        for (auto& t : taps_)
            t->ring->setPolled(polled);
    }
    if (!polled) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        sem_post(&wake_); // blocks whose commits saw the polling
    }
}

void TapThread::deliverNow() {
    std::unique_lock g(mutex_);
    if (inPass())
        return;
    soloPass(g);
}

void TapThread::soloPass(std::unique_lock<std::mutex>& g) {
    delivered_.wait(g, [&] { return passer_ == std::thread::id(); });
    passer_ = std::this_thread::get_id();
    pass(g);
    passer_ = std::thread::id();
    delivered_.notify_all();
}

void TapThread::run() {
    nameThisThread("tn-taps");
    for (;;) {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        // One pass handles every post made before it starts.
        while (sem_trywait(&wake_) == 0) {
        }
        if (quit_.load())
            return;
        std::unique_lock g(mutex_);
        soloPass(g);
    }
}

} // namespace tn::engine
