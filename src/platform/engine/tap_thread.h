#pragma once
// The engine's tap thread: polls every tap's ring and hands complete blocks to the tap's block.
// The render thread never signals it (no system call on the render path); it wakes every few
// milliseconds, or at once when the main thread asks for a flush or a removal.
#include "platform/engine/engine.h"
#include "platform/engine/tap_ring.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tn::engine {

class TapThread {
public:
    TapThread();
    ~TapThread();
    TapThread(const TapThread&) = delete;
    TapThread& operator=(const TapThread&) = delete;

    // Main thread.
    void add(std::shared_ptr<TapRing> ring, uint32_t blockFrames, TapBlock block);
    // After it returns the tap's block is not running and will not run again (unless called from
    // the tap's own block, which then finishes its current call).
    void remove(const TapRing* ring);
    // Waits until every tap has been handed all complete blocks written so far. False on timeout
    // or when called from a tap's block.
    bool flush(double timeoutSeconds);

private:
    struct Tap {
        std::shared_ptr<TapRing> ring;
        uint32_t blockFrames;
        TapBlock block;
        std::vector<float> scratch;
        std::vector<const float*> channels;
        std::atomic<bool> removed{false};
    };
    void run();
    bool deliverOne(Tap& tap);
    bool idleLocked() const;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable delivered_;
    std::vector<std::shared_ptr<Tap>> taps_;
    std::shared_ptr<Tap> busy_; // the tap whose block runs right now
    bool quit_ = false;
    uint64_t passes_ = 0;
    std::thread thread_;
};

} // namespace tn::engine
