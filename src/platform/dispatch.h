#pragma once
// The main queue, timers, a background queue and the clocks, as the core logic sees them.
// The application implements them on the Qt event loop; tests use the manual clock in sim/.
#include <cstdint>
#include <functional>
#include <memory>

namespace tn {

using Task = std::function<void()>;

// Pending delayed work or a repeating timer. cancel() is idempotent; after it returns on the
// main thread the task will not run again.
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};
using PendingTask = std::shared_ptr<Cancellable>;

class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Any thread: runs task on the main thread at a later turn of the loop.
    virtual void post(Task task) = 0;
    // Any thread: runs task on the main thread after `seconds`, unless cancelled.
    virtual PendingTask postAfter(double seconds, Task task) = 0;
    // Main thread: runs task on the main thread every `period` seconds until cancelled.
    virtual PendingTask repeat(double period, Task task) = 0;
    // Any thread: runs task on a background thread after `seconds`.
    virtual void postBackground(double seconds, Task task) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds of system uptime (monotonic). Any thread.
    virtual double uptime() const = 0;
    // Seconds since 1970-01-01 UTC. Any thread.
    virtual double secondsSince1970() const = 0;
    // Monotonic host clock in nanoseconds (time base 1/1). Render-thread safe: no locks, no I/O.
    virtual uint64_t hostTicks() const = 0;
    // Seconds per host tick.
    double secondsPerHostTick() const { return 1e-9; }
};

// The real clocks of the machine (CLOCK_MONOTONIC, CLOCK_REALTIME).
class SystemClock final : public Clock {
public:
    double uptime() const override;
    double secondsSince1970() const override;
    uint64_t hostTicks() const override;
};

} // namespace tn
