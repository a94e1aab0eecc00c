#pragma once
// The engine's tap thread: sleeps on a semaphore that the render thread posts when a commit
// completes a tap's blocks (a few at a time, see TapRing::setWake), then hands every complete
// block to its tap's block. The main thread posts it too, to flush or to remove a tap; nothing wakes it on a
// timer. A reader that wakes on its own schedule anyway (the level meter's display tick) can
// poll instead: while polled the render thread posts nothing, and the poller hands the blocks on
// with deliverNow() on its own thread. One pass runs at a time, on whichever thread.
#include "platform/engine/engine.h"
#include "platform/engine/tap_ring.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <vector>

namespace tn::engine {

class TapThread {
public:
    TapThread();
    ~TapThread();
    TapThread(const TapThread&) = delete;
    TapThread& operator=(const TapThread&) = delete;

    // Main thread. Also points the ring's wake-up at this thread.
    void add(std::shared_ptr<TapRing> ring, uint32_t blockFrames, TapBlock block);
    // After it returns the tap's block is not running and will not run again (unless called from
    // the tap's own block, which then finishes its current call).
    void remove(const TapRing* ring);
    // Waits until every tap has been handed all complete blocks written so far. False on timeout
    // or when called from a tap's block.
    bool flush(double timeoutSeconds);
    // Main thread. While polled, the render thread posts nothing: blocks go on in deliverNow(),
    // or in a pass that flush() or add() post. Ending the polling posts this thread for what is
    // waiting.
    void setPolled(bool polled);
    // Hands every tap its complete blocks now, on the calling thread (once a pass running on the
    // tap thread has ended). Nothing when called from a tap's own block.
    void deliverNow();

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
    void pass(std::unique_lock<std::mutex>& lock);
    void soloPass(std::unique_lock<std::mutex>& lock);
    bool inPass() const { return passer_ == std::this_thread::get_id(); }
    bool deliverOne(Tap& tap);
    bool idleLocked() const;

    sem_t wake_;
    std::mutex mutex_;
    std::condition_variable delivered_;
    std::vector<std::shared_ptr<Tap>> taps_;
    uint64_t listVersion_ = 0;  // counts changes of taps_
    const Tap* busy_ = nullptr; // the tap whose block runs right now
    std::thread::id passer_;    // the thread running a pass (none: no pass runs)
    bool polled_ = false;
    std::atomic<bool> quit_{false};
    uint64_t passes_ = 0;
    std::thread thread_;
};

} // namespace tn::engine
