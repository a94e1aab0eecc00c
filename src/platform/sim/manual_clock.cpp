#include "platform/sim/manual_clock.h"

#include <algorithm>

namespace tn {

struct ManualClock::Entry {
    double due = 0;
    uint64_t seq = 0;
    double period = 0; // > 0: repeating
    Task task;
    std::atomic<bool> cancelled{false};
};

struct ManualClock::Handle final : Cancellable {
    std::weak_ptr<Entry> entry;
    void cancel() override {
        if (auto e = entry.lock()) e->cancelled = true;
    }
};

ManualClock::ManualClock(double startUptime, double startEpoch)
    : now_(startUptime), epochOffset_(startEpoch - startUptime) {}

void ManualClock::post(Task task) { postAfter(0, std::move(task)); }

PendingTask ManualClock::postAfter(double seconds, Task task) {
    auto e = std::make_shared<Entry>();
    auto h = std::make_shared<Handle>();
    h->entry = e;
    std::lock_guard g(mutex_);
    e->due = now_ + std::max(0.0, seconds);
    e->seq = sequence_++;
    e->task = std::move(task);
    entries_.push_back(e);
    return h;
}

PendingTask ManualClock::repeat(double period, Task task) {
    auto e = std::make_shared<Entry>();
    auto h = std::make_shared<Handle>();
    h->entry = e;
    std::lock_guard g(mutex_);
    e->period = period;
    e->due = now_ + period;
    e->seq = sequence_++;
    e->task = std::move(task);
    entries_.push_back(e);
    return h;
}

void ManualClock::postBackground(double seconds, Task task) { postAfter(seconds, std::move(task)); }

double ManualClock::uptime() const {
    std::lock_guard g(mutex_);
    return now_;
}

double ManualClock::secondsSince1970() const {
    std::lock_guard g(mutex_);
    return now_ + epochOffset_;
}

uint64_t ManualClock::hostTicks() const {
    uint64_t o = hostTicksOverride_.load();
    if (o) return o;
    std::lock_guard g(mutex_);
    return static_cast<uint64_t>(now_ * 1e9);
}

bool ManualClock::runOneDue(double until) {
    std::shared_ptr<Entry> next;
    {
        std::lock_guard g(mutex_);
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [](const auto& e) { return e->cancelled.load(); }),
                       entries_.end());
        auto it = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a->due != b->due ? a->due < b->due : a->seq < b->seq;
        });
        if (it == entries_.end() || (*it)->due > until) return false;
        next = *it;
        if (next->due > now_) now_ = next->due;
        if (now_ != lastRunAt_) {
            lastRunAt_ = now_;
            ++wakeUps_;
        }
        if (next->period > 0) {
            next->due += next->period;
            next->seq = sequence_++;
        } else {
            entries_.erase(it);
        }
    }
    if (!next->cancelled) {
        if (next->period > 0) {
            Task copy = next->task; // the task may cancel its own timer
            copy();
        } else {
            next->task();
        }
    }
    return true;
}

void ManualClock::runPending() {
    if (settle) settle();
    double until = uptime();
    while (runOneDue(until)) {
    }
}

void ManualClock::advance(double seconds) {
    if (settle) settle();
    double until = uptime() + seconds;
    while (runOneDue(until)) {
    }
    std::lock_guard g(mutex_);
    now_ = std::max(now_, until);
}

uint64_t ManualClock::wakeUps() const {
    std::lock_guard g(mutex_);
    return wakeUps_;
}

size_t ManualClock::pendingCount() const {
    std::lock_guard g(mutex_);
    size_t n = 0;
    for (auto& e : entries_)
        if (!e->cancelled) ++n;
    return n;
}

} // namespace tn
