#pragma once
// A deterministic main queue and clock for tests. Time moves only when the test advances it;
// due tasks (main and background) then run on the calling thread in due order. post() and
// postAfter() may be called from any thread.
#include "platform/dispatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tn {

class ManualClock final : public MainQueue, public Clock {
public:
    explicit ManualClock(double startUptime = 1000.0, double startEpoch = 1.7e9);

    // MainQueue
    void post(Task task) override;
    PendingTask postAfter(double seconds, Task task) override;
    PendingTask repeat(double period, Task task) override;
    void postBackground(double seconds, Task task) override;

    // Clock
    double uptime() const override;
    double secondsSince1970() const override;
    uint64_t hostTicks() const override;

    // Called first by runPending and advance: lets a test wait for threads that post to this
    // queue (a writer thread handing over its work) before the due tasks run.
    std::function<void()> settle;

    // Runs every task that is due now (including tasks that due tasks post for now).
    void runPending();
    // Moves time forward by `seconds`, running due tasks at their due times on the way.
    void advance(double seconds);
    // Sets the host clock (ns) independently of uptime, for render-notification tests.
    void setHostTicks(uint64_t ticks) { hostTicksOverride_.store(ticks); }
    // Number of tasks still queued (main and background).
    size_t pendingCount() const;
    // The moments tasks have run at so far (tasks due together count once): the wake-ups an
    // event loop would have taken for them.
    uint64_t wakeUps() const;

private:
    struct Entry;
    struct Handle;
    bool runOneDue(double until);

    mutable std::mutex mutex_;
    double now_;
    double epochOffset_;
    uint64_t sequence_ = 0;
    uint64_t wakeUps_ = 0;
    double lastRunAt_ = -1;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::atomic<uint64_t> hostTicksOverride_{0};
};

} // namespace tn
