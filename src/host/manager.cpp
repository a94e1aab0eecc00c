#include "host/manager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace tn {
namespace {

// Default name comparison: case-folded bytes (ASCII folding), the application passes a
// locale-aware one.
int foldedCompare(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = std::tolower(static_cast<unsigned char>(a[i]));
        int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

std::shared_ptr<TembraManager> TembraManager::create(HostServices services) {
    std::shared_ptr<TembraManager> manager(new TembraManager(std::move(services)));
    manager->construct();
    return manager;
}

TembraManager::TembraManager(HostServices services)
    : loadMonitor(std::make_shared<LoadMonitor>(services.hardware, services.queue, services.clock)),
      transport(std::make_shared<TransportClock>(services.defaults, services.queue, services.log)),
      services_(std::move(services)), store_(services_.defaults, services_.files, services_.stateFolder) {
    if (!services_.compareNames) services_.compareNames = foldedCompare;
    if (!services_.exitProcess) services_.exitProcess = [](int status) { std::_Exit(status); };
}

TembraManager::~TembraManager() {
    if (midiClient_ != 0) services_.midi.disposeClient(midiClient_);
    if (bufferWatchDevice_ != 0)
        services_.hardware.removeBufferFrameSizeListener(bufferWatchDevice_, bufferWatchToken_);
}

bool TembraManager::isSandboxed() {
    static const bool sandboxed = std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr;
    return sandboxed;
}

void TembraManager::construct() {
    std::weak_ptr<TembraManager> weak = weak_from_this();
    router_ = makeRouter();
    loadMonitor->beforeTick = [weak] {
        if (auto self = weak.lock()) {
            self->watchServer();
            self->checkUnits();
        }
    };

    masterVolume.onChange([this](const float&) {
        if (engine_) engine_->mainMixerNode().setOutputVolume(masterVolume);
        services_.defaults.set("volume", PlistValue(masterVolume.get()));
    });
    selectedOutputID.onChange([this](const AudioObjectID& old) {
        if (old == selectedOutputID.get()) return;
        for (const auto& d : outputDevices.get()) {
            if (d.id == selectedOutputID.get()) {
                services_.defaults.set("outputUID", PlistValue(d.uid));
                break;
            }
        }
        watchBufferSize();
        if (isRunning) restart();
    });
    bufferSize.onChange([this](const int& old) {
        if (old == bufferSize.get()) return;
        services_.defaults.set("buffer", PlistValue(int64_t{bufferSize.get()}));
        applyBufferSize();
    });

    // 2. One slot from the first stored configuration.
    auto configs = loadSlotConfigs();
    auto slot = std::make_shared<InstrumentSlot>(0, configs.front());
    slot->host = weak;
    slots = std::vector<std::shared_ptr<InstrumentSlot>>{slot};

    // 3. Stored plug-in states.
    loadStatesFromDisk();

    // 4. A SYNC change while running re-attaches the plug-in with or without host blocks.
    transport->onSyncChange = [weak] {
        auto self = weak.lock();
        if (!self || !self->isRunning) return;
        self->restart();
    };

    // 5. Buffer size.
    auto buffer = services_.defaults.integer("buffer");
    if (std::find(bufferSizes.begin(), bufferSizes.end(), buffer) != bufferSizes.end())
        bufferSize = static_cast<int>(buffer);

    // 6. Volume.
    if (services_.defaults.has("volume")) masterVolume = services_.defaults.floatValue("volume");

    // 7.-9.
    scanPlugins();
    refreshOutputDevices();
    setupMIDI();
    refreshMIDISources();

    // 10. The application wires its termination (quit, last window, SIGTERM, SIGINT) to terminate().
}

// Each step runs on a thread of its own; the main thread waits for it until the step's point in
// the deadline. A step still running then (a plug-in hung in run() holds the render exclusion its
// state needs, a stopped JACK server never answers the deactivation, a full pipe blocks standard
// output) is left behind and named; the process ends before it could harm anything. The points
// leave room for what follows: a hung plug-in cannot keep the files from being written, nor a
// frozen server the diagnostic line.
void TembraManager::terminate() {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto at = [started](double seconds) {
        return started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    std::vector<std::string> skipped;
    auto step = [&](const std::string& what, Clock::time_point until, std::function<void()> work) {
        struct Shared {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
        };
        auto shared = std::make_shared<Shared>();
        std::thread([shared, work = std::move(work)] {
            work();
            std::lock_guard g(shared->mutex);
            shared->finished = true;
            shared->done.notify_all();
        }).detach();
        std::unique_lock lock(shared->mutex);
        if (shared->done.wait_until(lock, until, [&] { return shared->finished; }))
            return true;
        skipped.push_back(what);
        return false;
    };

    // 1. The plug-ins' current states; a slot whose plug-in does not answer keeps the state it
    //    had (loaded or last saved).
    for (const auto& slot : slots.get()) {
        if (!slot->unit)
            continue;
        auto unit = slot->unit;
        auto state = std::make_shared<std::optional<PlistDict>>();
        if (step("stan wtyczki w slocie " + std::to_string(slot->id + 1), at(kTerminationStates),
                 [unit, state] { *state = unit->audioUnit().fullStateForDocument(); }))
            slot->savedState = std::move(*state);
    }
    // 2. State files and settings.
    step("zapis stanów i ustawień", at(kTerminationFiles), [this] {
        saveStatesToDisk();
        saveConfig();
        services_.defaults.flush();
    });
    // 3. The audio output, and the server's buffer size given back as it was.
    step("zatrzymanie wyjścia audio", at(kTerminationEngine), [this] {
        if (engine_)
            engine_->stop();
        services_.hardware.restoreBufferFrameSizes(0);
    });
    // 4. Standard output, then the one line naming what was skipped.
    step("standardowe wyjście", at(kTerminationOutput), [this] {
        if (router_)
            router_->flush(0.5); // its pending reports go out before the log's last flush
        services_.log.flush();
        std::fflush(stdout);
    });
    if (!skipped.empty()) {
        std::string line =
            "Zakończenie: pominięto po " + std::to_string(static_cast<int>(kTerminationDeadline)) + " s – ";
        for (size_t i = 0; i < skipped.size(); ++i)
            line += (i ? ", " : "") + skipped[i];
        step("", at(kTerminationDeadline), [this, line] {
            services_.log.line(line);
            services_.log.flush();
        });
    }
    services_.exitProcess(0);
}

InstrumentSlot* TembraManager::slotAt(int index) const {
    const auto& list = slots.get();
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)].get();
}

std::vector<MIDIRoute> TembraManager::routesCopy() const {
    return router_->routes();
}

float TembraManager::peak(int slot) const {
    std::lock_guard g(lock_);
    if (slot < 0 || static_cast<size_t>(slot) >= peaks_.size()) return 0;
    return peaks_[static_cast<size_t>(slot)];
}

} // namespace tn
