#pragma once
// The single-producer single-consumer ring that carries one tap's audio from the render thread to
// the tap thread. The render thread writes whole blocks straight into the ring (a slack region
// after the end keeps every block contiguous) and publishes them with one release store; the
// tap thread reads complete blocks of the tap's size. When a commit completes the last of a few
// blocks (as many as fit in kTapWakeInterval, at least one) the render thread posts the tap
// thread's semaphore (a futex wake when that thread sleeps, never a lock), so the tap thread
// sleeps until there are blocks to hand on, and wakes about 20 times a second rather than once
// per 1024-frame block. While the tap hears nothing but digital silence the posts wait, up to half
// the ring: silence reaches the tap thread in batches a few times a second, always in order and
// with its time stamps, and the first block that is not silent goes with the next post as usual.
// While the ring is polled (a reader that comes for its blocks on its own schedule, see
// TapThread::setPolled) the render thread posts nothing.
#include "platform/audio.h"
#include "platform/memory_lock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <semaphore.h>
#include <vector>

namespace tn::engine {

// The longest the tap thread lets complete blocks wait. A level display that draws 15 times a
// second still finds new blocks at every tick.
inline constexpr double kTapWakeInterval = 0.05; // seconds

// Half the smallest ring the engine makes: the frames that may wait stay well within any ring.
inline constexpr double kTapWakeMostFrames = 16384;

// Frames between wake-ups for blocks of `blockFrames` at `rate`: a whole number of blocks.
inline uint32_t tapWakeFrames(uint32_t blockFrames, double rate) {
    const uint32_t block = std::max<uint32_t>(blockFrames, 1);
    const double fit = rate > 0 ? std::min(rate * kTapWakeInterval, kTapWakeMostFrames) / block : 1;
    return block * static_cast<uint32_t>(std::clamp(fit, 1.0, 1024.0));
}

class TapRing {
public:
    // Cycle start marks, so the tap thread can time-stamp its blocks.
    struct Mark {
        uint64_t frame = 0; // ring frame position of the cycle's first frame
        double sampleTime = 0;
        uint64_t hostTime = 0;
        uint32_t flags = 0;
    };
    static constexpr uint32_t kMarks = 256;

    // capacity is rounded up to a power of two; slack must cover the largest block written at once.
    TapRing(uint32_t channels, uint32_t capacityFrames, uint32_t slackFrames)
        : channels_(channels), slack_(slackFrames) {
        capacity_ = 1;
        while (capacity_ < capacityFrames)
            capacity_ <<= 1;
        mask_ = capacity_ - 1;
        stride_ = capacity_ + slack_;
        data_.assign(static_cast<size_t>(stride_) * channels_, 0.0f);
        lockInMemory(data_);
    }

    uint32_t channels() const { return channels_; }
    uint32_t capacity() const { return capacity_; }

    // Main thread, before the ring is first rendered: the semaphore to post whenever the write
    // position crosses a multiple of `wakeFrames` (a whole number of the reader's blocks; the
    // reader consumes whole blocks from 0, so every block before that point is complete then).
    void setWake(sem_t* wake, uint32_t wakeFrames) {
        wake_ = wake;
        setWakeFrames(wakeFrames);
    }
    // Main thread, any time (the rate is known only once the graph is built).
    void setWakeFrames(uint32_t wakeFrames) {
        wakeFrames_.store(std::max<uint32_t>(wakeFrames, 1), std::memory_order_relaxed);
    }
    // Tap thread's lock held: whether the reader comes for its blocks itself. Whoever ends the
    // polling posts the semaphore after this store (and a full fence): a commit either saw the
    // polling end and posts, or its blocks are visible to the pass that post starts.
    void setPolled(bool polled) { polled_.store(polled); }

    // --- render thread ---
    // True when `frames` can be written now without overtaking the reader. Reads the reader's
    // position (a line the tap thread writes) only when the cached one shows too little room.
    bool canWrite(uint32_t frames) {
        if (capacity_ - (writeLocal_ - readCache_) >= frames)
            return true;
        readCache_ = read_.load(std::memory_order_acquire);
        return capacity_ - (writeLocal_ - readCache_) >= frames;
    }
    // Contiguous space for `frames` (<= slack) frames of channel c at the write position.
    float* writeSpan(uint32_t c) {
        return data_.data() + static_cast<size_t>(c) * stride_ + (writeLocal_ & mask_);
    }
    // Publishes `frames` frames written through writeSpan, folding any part that ran into the
    // slack back to the start of the ring.
    void commit(uint32_t frames) {
        uint32_t start = static_cast<uint32_t>(writeLocal_ & mask_);
        for (uint32_t c = 0; c < channels_ && !heard_; ++c)
            heard_ = !silent(data_.data() + static_cast<size_t>(c) * stride_ + start, frames);
        if (start + frames > capacity_) {
            uint32_t over = start + frames - capacity_;
            for (uint32_t c = 0; c < channels_; ++c) {
                float* base = data_.data() + static_cast<size_t>(c) * stride_;
                std::memcpy(base, base + capacity_, over * sizeof(float));
            }
        }
        const uint64_t before = writeLocal_;
        writeLocal_ += frames;
        write_.store(writeLocal_, std::memory_order_release);
        const uint32_t every = wakeFrames_.load(std::memory_order_relaxed);
        if (!wake_ || writeLocal_ / every == before / every)
            return;
        if (heard_ || writeLocal_ - read_.load(std::memory_order_acquire) >= capacity_ / 2) {
            // The write above before the look at the flag (the store-load pair with setPolled).
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (polled_.load(std::memory_order_relaxed))
                return; // the reader takes them; `heard_` stays for the first post after
            sem_post(wake_);
            heard_ = false;
        }
    }
    void drop(uint32_t frames) { dropped_.fetch_add(frames, std::memory_order_relaxed); }
    void mark(const AudioTimeStamp& ts) {
        if (markWriteLocal_ - markReadCache_ >= kMarks) {
            markReadCache_ = markRead_.load(std::memory_order_acquire);
            if (markWriteLocal_ - markReadCache_ >= kMarks)
                return; // reader far behind: skip
        }
        marks_[markWriteLocal_ % kMarks] = Mark{writeLocal_, ts.sampleTime, ts.hostTime, ts.flags};
        ++markWriteLocal_;
        markWrite_.store(markWriteLocal_, std::memory_order_release);
    }

    // Whether every sample is zero (either sign): digital silence.
    static bool silent(const float* samples, uint32_t frames) {
        uint32_t bits = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            uint32_t b;
            std::memcpy(&b, samples + i, sizeof b);
            bits |= b;
        }
        return (bits & 0x7fffffffu) == 0;
    }

    // --- tap thread ---
    uint64_t readPosition() const { return read_.load(std::memory_order_relaxed); }
    uint64_t readable() const {
        return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
    }
    // Copies `frames` frames of channel c from the read position into out.
    void copyOut(uint32_t c, float* out, uint32_t frames) const {
        uint64_t r = read_.load(std::memory_order_relaxed);
        uint32_t start = static_cast<uint32_t>(r & mask_);
        const float* base = data_.data() + static_cast<size_t>(c) * stride_;
        uint32_t first = std::min(frames, capacity_ - start);
        std::memcpy(out, base + start, first * sizeof(float));
        if (first < frames)
            std::memcpy(out + first, base, (frames - first) * sizeof(float));
    }
    void consume(uint32_t frames) {
        read_.store(read_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
    }
    // The latest mark at or before `frame` (none: a zero mark).
    Mark markFor(uint64_t frame) {
        uint64_t mr = markRead_.load(std::memory_order_relaxed);
        uint64_t mw = markWrite_.load(std::memory_order_acquire);
        while (mr < mw && marks_[mr % kMarks].frame <= frame) {
            lastMark_ = marks_[mr % kMarks];
            haveMark_ = true;
            ++mr;
        }
        markRead_.store(mr, std::memory_order_release);
        return haveMark_ ? lastMark_ : Mark{};
    }

    // Any thread.
    uint64_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }
    std::atomic<double> sampleRate{48000};

private:
    uint32_t channels_;
    uint32_t slack_;
    uint32_t capacity_;
    uint32_t mask_;
    uint32_t stride_;
    std::vector<float> data_;
    std::array<Mark, kMarks> marks_{};
    sem_t* wake_ = nullptr;
    std::atomic<uint32_t> wakeFrames_{1};
    std::atomic<bool> polled_{false};
    // Written by the render thread (the atomics are read by the tap thread).
    alignas(64) std::atomic<uint64_t> write_{0};
    std::atomic<uint64_t> markWrite_{0};
    std::atomic<uint64_t> dropped_{0};
    uint64_t writeLocal_ = 0;
    uint64_t readCache_ = 0;
    uint64_t markWriteLocal_ = 0;
    uint64_t markReadCache_ = 0;
    bool heard_ = false; // a sample that is not silence since the last post
    // Written by the tap thread.
    alignas(64) std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> markRead_{0};
    Mark lastMark_{};
    bool haveMark_ = false;
    alignas(64) char end_[1] = {}; // keeps the tap thread's line to itself
};

} // namespace tn::engine
