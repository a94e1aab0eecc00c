// The test note: middle C at velocity 100 for 0.8 s on every route, on channel 1, whatever the
// routes' channel and source filters say.
//
// Threads: playTestNote on the main thread; the note-off on a background thread. Both deliver
// under `sendLock_`; the route copy is taken under `lock_` before, never while holding it.
#include "host/manager.h"

namespace tn {
namespace {

constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kMiddleC = 60;
constexpr uint8_t kVelocity = 100;
constexpr double kNoteLength = 0.8; // s
constexpr int kGlobalIndicator = 1;

} // namespace

void TembraManager::playTestNote() {
    const std::vector<MIDIRoute> routes = routesCopy();
    if (routes.empty()) return;

    {
        std::lock_guard delivering(sendLock_);
        for (const MIDIRoute& route : routes) send(route, kNoteOn, kMiddleC, kVelocity, 3);
    }
    for (const MIDIRoute& route : routes) flash(route.slot);
    flash(kGlobalIndicator);

    // The note-off goes to the routes that exist when it is due (the plug-in may have been
    // replaced or removed in between).
    std::weak_ptr<TembraManager> weak = weak_from_this();
    services_.queue.postBackground(kNoteLength, [weak] {
        auto self = weak.lock();
        if (!self) return;
        const std::vector<MIDIRoute> now = self->routesCopy();
        std::lock_guard delivering(self->sendLock_);
        for (const MIDIRoute& route : now) self->send(route, kNoteOff, kMiddleC, 0, 3);
    });
}

} // namespace tn
