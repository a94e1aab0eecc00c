// Starting, stopping and restarting the engine; the buffer size and the latency line.
// Main thread only: the button, change reactions, configuration notifications (posted to the
// main queue by the engine), the delayed restart and the meter timer.
#include "core/lang.h"
#include "host/manager.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tn {
namespace {

constexpr double kIgnoreAfterStart = 1.5;   // seconds in which a start's own changes settle
constexpr double kRestartDelay = 0.5;       // seconds; later notifications push it back
constexpr double kRestartWindow = 10.0;     // seconds
constexpr size_t kRestartsPerWindow = 4;
constexpr double kAlivePeriod = 0.25; // seconds between looks at the output's server

// One decimal with a full stop whatever the process locale says.
std::string oneDecimal(double value) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    if (ec != std::errc())
        return "0.0";
    return std::string(text, end);
}

} // namespace

double TembraManager::deviceRate(AudioObjectID device) {
    double rate = 0;
    if (services_.hardware.nominalSampleRate(device, rate) != kNoErr || !(rate > 0) || !std::isfinite(rate))
        return 48000;
    return rate;
}

void TembraManager::start() {
    if (isRunning)
        return;
    endWaitingForServer();
    const auto& devices = outputDevices.get();
    auto device = std::find_if(devices.begin(), devices.end(),
                               [&](const OutputDeviceInfo& d) { return d.id == selectedOutputID.get(); });
    if (device == devices.end()) {
        statusMessage = std::string(Lang::text("Choose an output device", "Wybierz urządzenie wyjściowe"));
        return;
    }
    const AudioObjectID deviceID = device->id;
    const std::string deviceName = device->name;

    auto engine = std::make_unique<AudioEngine>(services_.hardware, services_.queue);
    if (OutputUnit* output = engine->outputUnit()) {
        OSStatus status = output->setCurrentDevice(deviceID);
        if (status != kNoErr)
            services_.log.line("Nie ustawiono urządzenia wyjściowego, błąd " + std::to_string(status));
    }
    // A shared server the host no longer plays on gets its own size back; the one it plays on
    // gets the host's.
    services_.hardware.restoreBufferFrameSizes(deviceID);
    setBufferSize(deviceID);
    engine->mainMixerNode().setOutputVolume(masterVolume);

    const double rate = deviceRate(deviceID);
    auto sum = std::make_shared<MixerNode>();
    engine->attach(sum);
    engine->connect(sum, engine->mainMixer(), AudioFormat{rate, 2, false});
    sumNode_ = sum;

    engine->prepare();
    std::string error = engine->start();
    if (!error.empty()) {
        statusMessage = Lang::text("Couldn't start audio: ", "Nie udało się uruchomić audio: ") + error;
        sumNode_.reset();
        return;
    }

    std::weak_ptr<TembraManager> weak = weak_from_this();
    configObserver_ = engine->addConfigurationObserver([weak] {
        auto self = weak.lock();
        if (!self || !self->isRunning)
            return;
        if (self->runningServerGone()) {
            self->waitForServer();
            return;
        }
        if (self->services_.clock.uptime() - self->lastStart_ < kIgnoreAfterStart)
            return;
        if (self->restartWork_)
            self->restartWork_->cancel();
        self->restartWork_ = self->services_.queue.postAfter(kRestartDelay, [weak] {
            if (auto me = weak.lock())
                me->handleConfigurationChange();
        });
    });
    engine_ = std::move(engine);
    runningDevice_ = deviceID;
    isRunning = true;
    lastStart_ = services_.clock.uptime();
    statusMessage = Lang::text("Running – output: ", "Działa – wyjście: ") + deviceName;
    meterOrigin_ = services_.clock.uptime();
    startMeterTimer();
    if (OutputUnit* output = engine_->outputUnit()) {
        // The load monitor's tick also looks at the server (watchServer), so the two share
        // one wake-up.
        loadMonitor->start(output, deviceID, rate);
        transport->start(output, rate);
        router_->attach(*output, rate);
    } else {
        aliveWatch_ = services_.queue.repeat(kAlivePeriod, [weak] {
            if (auto self = weak.lock()) self->watchServer();
        });
    }
    // load() may reach a change reaction; walk a copy of the list.
    auto list = slots.get();
    for (const auto& slot : list)
        if (!slot->pluginID->empty())
            load(*slot);
}

void TembraManager::stop() {
    const bool waiting = isWaitingForServer();
    endWaitingForServer();
    if (waiting)
        statusMessage = std::string(Lang::text("Stopped", "Zatrzymano"));
    stopEngine();
    services_.hardware.restoreBufferFrameSizes(0);
}

// A server that went away without a word (PipeWire's) shows only here, every 0.25 s while the
// engine runs. The stop waits for a turn of its own: the caller may be the load monitor's tick.
void TembraManager::watchServer() {
    if (!isRunning || !runningServerGone())
        return;
    std::weak_ptr<TembraManager> weak = weak_from_this();
    services_.queue.post([weak] {
        if (auto me = weak.lock(); me && me->isRunning && me->runningServerGone())
            me->waitForServer();
    });
}

bool TembraManager::runningServerGone() {
    auto& hw = services_.hardware;
    return isRunning && runningDevice_ != 0 && hw.sharesBufferFrameSize(runningDevice_) &&
           !hw.deviceIsAlive(runningDevice_);
}

void TembraManager::restart() {
    stopEngine();
    start();
}

void TembraManager::stopEngine() {
    if (!isRunning && !engine_)
        return;
    auto list = slots.get();
    for (const auto& slot : list)
        unload(*slot, true);
    saveStatesToDisk();
    stopMeterTimer();
    if (aliveWatch_) {
        aliveWatch_->cancel();
        aliveWatch_.reset();
    }
    runningDevice_ = 0;
    if (configObserver_) {
        if (engine_)
            engine_->removeConfigurationObserver(*configObserver_);
        configObserver_.reset();
    }
    if (restartWork_) {
        restartWork_->cancel();
        restartWork_.reset();
    }
    sumNode_.reset();
    router_->detach();
    if (engine_)
        engine_->stop();
    loadMonitor->stop();
    transport->detach();
    engine_.reset();
    isRunning = false;
    statusMessage = std::string(Lang::text("Stopped", "Zatrzymano"));
}

void TembraManager::handleConfigurationChange() {
    if (!isRunning)
        return;
    if (runningServerGone()) {
        waitForServer();
        return;
    }
    const double now = services_.clock.uptime();
    std::erase_if(recentRestarts_, [&](double t) { return !(now - t < kRestartWindow); });
    if (recentRestarts_.size() < kRestartsPerWindow) {
        recentRestarts_.push_back(now);
        services_.log.line("Zmiana konfiguracji audio – restart");
        // A changed selection restarts the engine through its change reaction already.
        refreshOutputDevices();
        if (isRunning)
            restart();
        return;
    }
    services_.log.line("Zmiana konfiguracji audio – zbyt często, zatrzymuję");
    recentRestarts_.clear();
    stop();
    statusMessage = std::string(Lang::text("The audio device changed its configuration – click Start",
                                           "Urządzenie audio zmieniło konfigurację – kliknij Start"));
}

void TembraManager::applyBufferSize() {
    const AudioObjectID device = selectedOutputID.get();
    if (device == 0)
        return;
    // A size shared with other programs is the host's only while it plays; Start applies it.
    if (isRunning || !services_.hardware.sharesBufferFrameSize(device))
        setBufferSize(device);
    // latencyText is computed on read; tell the views to read it again.
    objectWillChange.send();
}

void TembraManager::setBufferSize(AudioObjectID device) {
    auto& hw = services_.hardware;
    double wanted = bufferSize.get();
    double minimum = 0, maximum = 0;
    if (hw.bufferFrameSizeRange(device, minimum, maximum) == kNoErr && minimum > 0)
        wanted = std::min(maximum, std::max(minimum, wanted));
    if (!(wanted >= 1) || wanted > 1e9)
        return; // a range that makes no sense: leave the device as it is
    const auto frames = static_cast<uint32_t>(wanted);
    // A shared device may still read its old size while a change is under way (PipeWire applies
    // one a moment later); it knows itself whether the size needs setting.
    uint32_t current = 0;
    if (!hw.sharesBufferFrameSize(device) && hw.bufferFrameSize(device, current) == kNoErr &&
        current == frames)
        return;
    OSStatus status = hw.setBufferFrameSize(device, frames);
    if (status != kNoErr)
        services_.log.line("Urządzenie nie przyjęło bufora " + std::to_string(frames) + ", błąd " +
                           std::to_string(status));
}

int TembraManager::actualBufferSize() {
    uint32_t frames = 0;
    if (selectedOutputID.get() != 0 &&
        services_.hardware.bufferFrameSize(selectedOutputID, frames) == kNoErr && frames != 0 &&
        frames <= static_cast<uint32_t>(INT32_MAX))
        return static_cast<int>(frames);
    return bufferSize;
}

std::string TembraManager::latencyText() {
    const double rate = deviceRate(selectedOutputID);
    const int frames = actualBufferSize();
    const bool polish = Lang::isPolish();
    std::string text = "≈ " + oneDecimal(frames / rate * 1000.0) + (polish ? " ms przy " : " ms at ") +
                       oneDecimal(rate / 1000.0) + " kHz";
    if (frames != bufferSize.get())
        text += (polish ? " (urządzenie ustawiło " : " (device set ") + std::to_string(frames) + ")";
    return text;
}

} // namespace tn
