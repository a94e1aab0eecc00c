// Routing of incoming MIDI to the slots' instruments: the route table, the walk over universal
// MIDI packets, the duplicate filter for all-inputs slots, delivery and the activity pulses.
//
// Threads: rebuildMIDIRoutes on the main thread; handleMIDI, forward and send on the MIDI
// receive thread (send also from the test note); flash from any thread. The receive path never
// waits for the main thread: it holds `lock_` only to copy or update, holds `sendLock_` for the
// delivery loop of one message, and takes `sendLock_` before `lock_`.
#include "host/manager.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tn {
namespace {

constexpr double kDuplicateWindow = 0.005; // s
constexpr double kFlashInterval = 0.1;     // s
constexpr double kFlashLength = 0.12;      // s
constexpr int kGlobalIndicator = 1;

// Size in words of a universal MIDI packet message of type t (0...15).
int messageWords(uint32_t t) {
    switch (t) {
    case 0: case 1: case 2: case 6: case 7:
        return 1;
    case 3: case 4: case 8: case 9: case 10:
        return 2;
    case 11: case 12:
        return 3;
    default: // 5, 13, 14, 15
        return 4;
    }
}

const char* noteLabel(uint8_t type, uint8_t data2) {
    if (type == 0x90 && data2 != 0) return "nuta ON ";
    if (type == 0x80 || type == 0x90) return "nuta OFF";
    return "komunikat";
}

} // namespace

void TembraManager::rebuildMIDIRoutes() {
    std::vector<MIDIRoute> next;
    for (const auto& slot : slots.get()) {
        if (!slot || !slot->unit) continue;
        const std::shared_ptr<AudioUnit>& unit = slot->unit->unit();
        if (!unit) continue;
        MIDIRoute route;
        route.slot = slot->id;
        route.channel = slot->channel;
        route.sourceUID = slot->sourceUID;
        route.block = unit->scheduleMIDIEventBlock();
        if (unit->isMIDIInstrumentNode()) route.instrument = unit;
        route.unit = unit;
        next.push_back(std::move(route));
    }
    {
        std::lock_guard g(lock_);
        std::swap(routes_, next);
    }
    // `next` now holds the old table; it is released here, outside the lock.
}

void TembraManager::handleMIDI(const MIDIEventList& list, int source) {
    for (const MIDIEventPacket& packet : list.packets) {
        // A malformed count is clamped to the packet's storage; a message that claims more
        // words than remain ends the walk without reading past the packet.
        const uint32_t count = std::min<uint32_t>(packet.wordCount, kMIDIPacketMaxWords);
        uint32_t w = 0;
        while (w < count) {
            const uint32_t word = packet.words[w];
            const uint32_t t = word >> 28;
            if (t == 2) {
                const auto status = static_cast<uint8_t>((word >> 16) & 0xFF);
                // Only channel-voice statuses (0x80...0xEF) count; a type-2 word carrying a data
                // byte or a system status is malformed and is dropped.
                if (status >= 0x80 && status < 0xF0)
                    forward(status, static_cast<uint8_t>((word >> 8) & 0x7F), static_cast<uint8_t>(word & 0x7F),
                            source);
            }
            w += static_cast<uint32_t>(messageWords(t));
        }
    }
}

void TembraManager::forward(uint8_t status, uint8_t data1, uint8_t data2, int source) {
    const double now = services_.clock.uptime();
    const uint32_t key = uint32_t{status} * 65536u + uint32_t{data1} * 256u + data2;

    std::vector<MIDIRoute> routes;
    bool duplicate = false;
    std::string name = "?";
    std::optional<int32_t> uid;
    {
        std::lock_guard g(lock_);
        routes = routes_;
        std::erase_if(recent_, [now](const RecentMessage& m) { return now - m.time > kDuplicateWindow; });
        duplicate = std::any_of(recent_.begin(), recent_.end(),
                                [&](const RecentMessage& m) { return m.bytes == key && m.source != source; });
        recent_.push_back(RecentMessage{key, source, now});
        if (auto it = sourceNames_.find(source); it != sourceNames_.end()) name = it->second;
        if (auto it = sourceUIDs_.find(source); it != sourceUIDs_.end()) uid = it->second;
    }

    const auto type = static_cast<uint8_t>(status & 0xF0);
    const int ch = (status & 0x0F) + 1;

    if (duplicate || type == 0x80 || type == 0x90) {
        std::string line = "MIDI [" + name + "] kanał " + std::to_string(ch) + " " + noteLabel(type, data2) + " " +
                           std::to_string(data1) + " vel " + std::to_string(data2);
        if (duplicate)
            line += "  ← duplikat z innego źródła (pomijany dla instrumentów ze „Wszystkimi wejściami”)";
        services_.log.line(line);
    }

    // Program change (0xC0) and channel pressure (0xD0) carry one data byte.
    const int length = (status & 0xE0) == 0xC0 ? 2 : 3;

    std::lock_guard delivering(sendLock_);
    for (const MIDIRoute& route : routes) {
        if (route.channel != 0 && route.channel != ch) continue;
        if (!route.sourceUID) {
            if (duplicate) continue;
        } else if (!uid || *uid != *route.sourceUID) {
            continue;
        }
        // A slot on one channel is played on channel 1 whatever channel the message came on.
        const uint8_t out = route.channel == 0 ? status : type;
        send(route, out, data1, data2, length);
        flash(route.slot);
    }
    flash(kGlobalIndicator);
}

void TembraManager::send(const MIDIRoute& route, uint8_t status, uint8_t data1, uint8_t data2, int length) {
    if (route.block) {
        const uint8_t bytes[3] = {status, data1, data2};
        route.block->scheduleMIDIEvent(kImmediateEventTime, 0, length, bytes);
    } else if (route.instrument) {
        if (length == 2)
            route.instrument->sendMIDIEvent(status, data1);
        else
            route.instrument->sendMIDIEvent(status, data1, data2);
    }
}

void TembraManager::flash(int index) {
    if (index < 0 || static_cast<size_t>(index) >= lastFlash_.size()) return;
    const double now = services_.clock.uptime();
    {
        std::lock_guard g(lock_);
        double& last = lastFlash_[static_cast<size_t>(index)];
        if (now - last <= kFlashInterval) return;
        last = now;
    }

    std::weak_ptr<TembraManager> weak = weak_from_this();
    services_.queue.post([weak, index] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<MeterState> target;
        if (index == kGlobalIndicator) {
            target = self->activity;
        } else if (InstrumentSlot* slot = self->slotAt(index)) {
            target = slot->meter;
        }
        if (!target) return;
        target->midi = true;
        self->services_.queue.postAfter(kFlashLength, [weak, target] {
            if (!weak.lock()) return;
            target->midi = false;
        });
    });
}

} // namespace tn
