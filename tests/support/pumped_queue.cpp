#include "support/pumped_queue.h"

#include <atomic>
#include <vector>

namespace tn::testing {

namespace {

std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
}

} // namespace

struct PumpedQueue::Flag final : Cancellable {
    std::atomic<bool> cancelled{false};
    void cancel() override { cancelled = true; }
};

struct PumpedQueue::Background {
    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<TimePoint, Task> tasks;
    bool quit = false;
    std::thread thread{[this] { run(); }};

    void run() {
        std::unique_lock lock(mutex);
        while (!quit) {
            if (tasks.empty()) {
                wake.wait(lock);
                continue;
            }
            const auto due = tasks.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                wake.wait_until(lock, due);
                continue;
            }
            Task t = std::move(tasks.begin()->second);
            tasks.erase(tasks.begin());
            lock.unlock();
            t();
            lock.lock();
        }
    }
    ~Background() {
        {
            std::lock_guard g(mutex);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }
};

PumpedQueue::PumpedQueue() : background_(std::make_unique<Background>()) {}

PumpedQueue::~PumpedQueue() {
    background_.reset();
}

void PumpedQueue::schedule(TimePoint due, Entry entry) {
    {
        std::lock_guard g(mutex_);
        main_.emplace(due, std::move(entry));
    }
    wake_.notify_all();
}

void PumpedQueue::post(Task task) {
    schedule(std::chrono::steady_clock::now(), {std::move(task), nullptr, 0});
}

PendingTask PumpedQueue::postAfter(double seconds, Task task) {
    auto flag = std::make_shared<Flag>();
    schedule(std::chrono::steady_clock::now() + toDuration(seconds), {std::move(task), flag, 0});
    return flag;
}

PendingTask PumpedQueue::repeat(double period, Task task) {
    auto flag = std::make_shared<Flag>();
    schedule(std::chrono::steady_clock::now() + toDuration(period), {std::move(task), flag, period});
    return flag;
}

void PumpedQueue::postBackground(double seconds, Task task) {
    {
        std::lock_guard g(background_->mutex);
        background_->tasks.emplace(std::chrono::steady_clock::now() + toDuration(seconds), std::move(task));
    }
    background_->wake.notify_all();
}

bool PumpedQueue::runOne(TimePoint until) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!main_.empty() && main_.begin()->first <= now) {
            Entry e = std::move(main_.begin()->second);
            main_.erase(main_.begin());
            lock.unlock();
            if (!e.flag || !e.flag->cancelled) {
                e.task();
                if (e.period > 0 && !e.flag->cancelled)
                    schedule(std::chrono::steady_clock::now() + toDuration(e.period), std::move(e));
            }
            return true;
        }
        if (now >= until)
            return false;
        auto next = until;
        if (!main_.empty() && main_.begin()->first < next)
            next = main_.begin()->first;
        wake_.wait_until(lock, next);
    }
}

bool PumpedQueue::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + toDuration(timeoutSeconds);
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return done();
        // Wake up now and then even without tasks: `done` may watch other threads.
        runOne(std::min(deadline, now + std::chrono::milliseconds(5)));
    }
    return true;
}

void PumpedQueue::runFor(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + toDuration(seconds);
    while (std::chrono::steady_clock::now() < deadline)
        runOne(deadline);
}

} // namespace tn::testing
