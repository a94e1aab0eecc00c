// The manager's side of MIDI routing: the route table it builds from the slots for the router
// (router.cpp), and the light pulses the router's writer asks for.
//
// Threads: rebuildMIDIRoutes on the main thread; handleMIDI on any MIDI input thread.
#include "host/manager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace tn {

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
    router_->setRoutes(std::move(next));
}

void TembraManager::handleMIDI(const MIDIEventList& list, int source) {
    router_->handle(list, source);
}

void TembraManager::allNotesOff() {
    router_->allNotesOff();
}

// The MIDI lights on the main thread. The router hands on the pulse of a light that is out (on
// the writer thread); a post already on its way takes every light asked for meanwhile. A lit
// light stays lit until the end the router keeps for it (a flash length after its latest pulse),
// so a stream of notes keeps it lit: one timer, due at the first end, puts out what has reached
// its end and waits for the rest.
//
// While the level meters tick, the lights follow the tick instead: the router hands nothing on,
// and each tick lights what was pulsed since the last one and puts out what has reached its end
// and has been lit a flash length, so the lights change with the level bar, in the same wake-up
// and the same repaint, and cost no wake-up of their own.
struct ActivityLights : std::enable_shared_from_this<ActivityLights> {
    static constexpr int kCount = MidiRouter::kLightCount;

    // Writer thread.
    void pulse(int index, MainQueue& queue, const std::weak_ptr<TembraManager>& manager) {
        if (asked.fetch_or(uint32_t{1} << index) != 0) return;
        queue.post([manager, self = shared_from_this()] {
            if (auto owner = manager.lock()) self->light(*owner);
        });
    }

    // Main thread.
    void light(TembraManager& owner) {
        showAsked(owner, owner.services().clock.uptime());
        arm(owner);
    }

    void showAsked(TembraManager& owner, double now) {
        for (uint32_t bits = asked.exchange(0); bits; bits &= bits - 1) show(owner, __builtin_ctz(bits), now);
    }

    void show(TembraManager& owner, int i, double now) {
        std::shared_ptr<MeterState> target = owner.lightTarget(i);
        if (!target) return;
        if (shown[i] && shown[i] != target) shown[i]->midi = false;
        if (shown[i] != target) litAt[i] = now;
        shown[i] = std::move(target);
        shown[i]->midi = true;
        owner.router().markLit(i);
    }

    void hide(int i) {
        shown[i]->midi = false;
        shown[i].reset();
    }

    void arm(TembraManager& owner) {
        if (armed || polled) return;
        bool any = false;
        double first = 0;
        for (int i = 0; i < kCount; ++i) {
            if (!shown[i]) continue;
            const double end = owner.router().lightEnd(i);
            if (!any || end < first) first = end;
            any = true;
        }
        if (!any) return;
        armed = true;
        std::weak_ptr<TembraManager> manager = owner.weak_from_this();
        std::weak_ptr<ActivityLights> self = weak_from_this();
        owner.services().queue.postAfter(std::max(0.0, first - owner.services().clock.uptime()),
                                         [manager, self] {
                                             auto lights = self.lock();
                                             auto owner = manager.lock();
                                             if (lights && owner) lights->expire(*owner);
                                         });
    }

    void expire(TembraManager& owner) {
        armed = false;
        // A timer due at an end counts as reaching it.
        const double now = owner.services().clock.uptime() + 1e-9;
        for (int i = 0; i < kCount; ++i) {
            if (shown[i] && owner.router().lightEnd(i) <= now && owner.router().putOut(i, now)) hide(i);
        }
        arm(owner);
    }

    // One meter tick at `now`.
    void tick(TembraManager& owner, double now) {
        showAsked(owner, now);
        // Never before its end: in a stream the pulses come just over 0.1 s apart, 20 ms before
        // the light's end.
        const double reach = now + 1e-9;
        for (int i = 0; i < kCount; ++i) {
            const double end = owner.router().lightEnd(i);
            if (!shown[i]) {
                if (end > now) show(owner, i, now); // pulsed since the last tick
            } else if (reach >= std::max(end, litAt[i] + MidiRouter::kFlashLength) && owner.router().putOut(i, reach)) {
                hide(i);
            }
        }
    }

    // The meter ticks from now on (`on`), or no longer.
    void follow(TembraManager& owner, bool on) {
        if (on == polled) return;
        polled = on;
        owner.router().setLightsPolled(on);
        if (on) return;
        // What was pulsed since the last tick, and the ends from now on, go by the timer again.
        tick(owner, owner.services().clock.uptime());
        arm(owner);
    }

    std::atomic<uint32_t> asked{0}; // lights waiting to be lit (writer to main thread)
    // Main thread only.
    std::array<std::shared_ptr<MeterState>, kCount> shown;
    std::array<double, kCount> litAt{};
    bool armed = false;
    bool polled = false;
};

void TembraManager::lightsFollowMeter(bool on) {
    if (lights_) lights_->follow(*this, on);
}

void TembraManager::tickLights(double now) {
    if (lights_) lights_->tick(*this, now);
}

std::shared_ptr<MeterState> TembraManager::lightTarget(int index) const {
    if (index == MidiRouter::kGlobalIndicator) return activity;
    InstrumentSlot* slot = slotAt(index);
    return slot ? slot->meter : nullptr;
}

std::unique_ptr<MidiRouter> TembraManager::makeRouter() {
    std::weak_ptr<TembraManager> weak = weak_from_this();
    MainQueue& queue = services_.queue;
    auto lights = std::make_shared<ActivityLights>();
    lights_ = lights;
    return std::make_unique<MidiRouter>(services_.clock, services_.log, [weak, &queue, lights](int index) {
        if (index < 0 || index >= ActivityLights::kCount) return;
        lights->pulse(index, queue, weak);
    });
}

} // namespace tn
