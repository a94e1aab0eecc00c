#pragma once
// Collects what a MIDIService hands to its receive and notification handlers (on the service's
// threads) so that a test thread can wait for it.
#include "platform/midi.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tn::testing {

class MIDICollector {
public:
    struct Message {
        uint32_t word0;
        uint32_t word1; // 0 for one-word messages
        uintptr_t refCon;
    };

    MIDIService::ReceiveHandler receiver() {
        return [this](const MIDIEventList& list, uintptr_t refCon) {
            std::lock_guard g(mutex_);
            for (auto& p : list.packets) {
                const uint32_t n = std::min<uint32_t>(p.wordCount, kMIDIPacketMaxWords);
                for (uint32_t w = 0; w < n;) {
                    static constexpr uint32_t kWords[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
                    const uint32_t size = kWords[p.words[w] >> 28];
                    messages_.push_back({p.words[w], size > 1 && w + 1 < n ? p.words[w + 1] : 0, refCon});
                    w += size;
                }
            }
            changed_.notify_all();
        };
    }

    MIDIService::NotifyHandler notifier() {
        return [this](int32_t id) {
            std::lock_guard g(mutex_);
            if (id == kMIDIMsgSetupChanged)
                ++setupChanges_;
            changed_.notify_all();
        };
    }

    // Waits until at least `count` messages arrived; returns all of them.
    std::vector<Message> waitForMessages(size_t count, double seconds = 3) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [&] { return messages_.size() >= count; });
        return messages_;
    }
    // Waits until the set-up-changed count exceeds `than`; returns the count.
    int waitForSetupChangeAfter(int than, double seconds = 3) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return setupChanges_ > than; });
        return setupChanges_;
    }
    int setupChanges() {
        std::lock_guard g(mutex_);
        return setupChanges_;
    }
    std::vector<Message> messages() {
        std::lock_guard g(mutex_);
        return messages_;
    }
    void clear() {
        std::lock_guard g(mutex_);
        messages_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    int setupChanges_ = 0;
};

} // namespace tn::testing
