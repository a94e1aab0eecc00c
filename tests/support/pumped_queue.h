#pragma once
// A main queue on real time for tests that drive real devices: tasks posted from any thread run
// on the test's own thread while it waits in runUntil() or runFor(), so the test thread is the
// main thread. Background tasks run on a thread of the queue's own.
#include "platform/dispatch.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tn::testing {

class PumpedQueue final : public MainQueue {
public:
    PumpedQueue();
    ~PumpedQueue() override;

    void post(Task task) override;
    PendingTask postAfter(double seconds, Task task) override;
    PendingTask repeat(double period, Task task) override;
    void postBackground(double seconds, Task task) override;

    // Runs due tasks until `done` holds (checked after each task and every few milliseconds) or
    // `timeoutSeconds` pass. Returns the last value of `done`.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    // Runs due tasks for this long.
    void runFor(double seconds);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Flag;
    struct Entry {
        Task task;
        std::shared_ptr<Flag> flag;
        double period = 0; // > 0: repeating
    };
    void schedule(TimePoint due, Entry entry);
    bool runOne(TimePoint until);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<TimePoint, Entry> main_;

    struct Background;
    std::unique_ptr<Background> background_;
};

} // namespace tn::testing
