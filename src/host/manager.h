#pragma once
// TembraManager: the one observable object that owns the host's state — catalogue, output
// devices, MIDI sources, the instrument slot, the engine and its settings, the transport clock
// and the load monitor.
//
// Threads: everything is main-thread only, except handleMIDI (any MIDI input thread, including
// the render thread: it goes straight to the router, which never blocks), the level tap (engine
// tap thread) and the test note's note-off (background). `lock` guards peaks.
#include "core/published.h"
#include "host/services.h"
#include "host/slot.h"
#include "host/types.h"
#include "load/load_monitor.h"
#include "midi/router.h"
#include "persistence/slot_store.h"
#include "platform/engine/engine.h"
#include "transport/transport_clock.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tn {
struct ActivityLights;

class TembraManager : public std::enable_shared_from_this<TembraManager> {
public:
    static constexpr std::array<int, 7> bufferSizes{16, 32, 64, 128, 256, 512, 1024};

    // Builds the manager and runs the construction sequence (configuration, state files,
    // buffer and volume, catalogue scan, output devices, MIDI, termination observer).
    static std::shared_ptr<TembraManager> create(HostServices services);
    ~TembraManager();
    TembraManager(const TembraManager&) = delete;
    TembraManager& operator=(const TembraManager&) = delete;

    // True when APP_SANDBOX_CONTAINER_ID is set; computed once per process.
    static bool isSandboxed();

    ChangeSignal objectWillChange;
    Published<std::vector<PluginInfo>> plugins{objectWillChange, {}};
    Published<std::vector<OutputDeviceInfo>> outputDevices{objectWillChange, {}};
    Published<std::vector<MIDISourceInfo>> midiSources{objectWillChange, {}};
    Published<std::vector<std::shared_ptr<InstrumentSlot>>> slots{objectWillChange, {}};
    Published<bool> isRunning{objectWillChange, false};
    Published<std::string> statusMessage{objectWillChange, {}};
    Published<AudioObjectID> selectedOutputID{objectWillChange, 0};
    Published<int> bufferSize{objectWillChange, 256};
    Published<float> masterVolume{objectWillChange, 0.8f};

    const std::shared_ptr<MeterState> activity = std::make_shared<MeterState>();
    // DSP-load monitor (named apart from load(slot)).
    const std::shared_ptr<LoadMonitor> loadMonitor;
    const std::shared_ptr<TransportClock> transport;

    // --- engine: start, stop, restart, buffer (engine_control.cpp) ---
    void start();
    // The user's Stop: stops the engine and gives a server shared with other programs back the
    // buffer size it had before the host changed it.
    void stop();
    // A full stop followed by a start that keeps the shared buffer size (output change, SYNC
    // change, configuration change).
    void restart();
    void applyBufferSize();
    void setBufferSize(AudioObjectID device);
    int actualBufferSize();
    std::string latencyText();
    void handleConfigurationChange();
    double deviceRate(AudioObjectID device);

    // --- catalogue, devices, loading (catalogue.cpp, devices.cpp, loading.cpp) ---
    void scanPlugins();
    void refreshOutputDevices();
    // Listens to the buffer size of the selected output, so the buffer line follows what the
    // device really runs at.
    void watchBufferSize();
    // The server of the output the engine plays on went away: stop, keeping the instrument's
    // state, and watch for the server (never starting one) for up to five minutes; when it is
    // back, relist the devices and start again on the same output. Start or Stop ends the wait.
    void waitForServer();
    bool isWaitingForServer() const { return !waitingForUID_.empty(); }
    void load(InstrumentSlot& slot);
    void instantiate(const PluginInfo& plugin, InstrumentSlot& slot, bool outOfProcess, uint64_t token);
    void attach(std::shared_ptr<AudioUnit> unit, InstrumentSlot& slot, const std::string& name,
                bool outOfProcess);
    void unload(InstrumentSlot& slot, bool saveState);
    void slotPluginChanged(InstrumentSlot& slot);
    // An attached unit reported a failure while running (out-of-process helper died).
    void slotUnitFailed(InstrumentSlot& slot, const std::string& message);

    // --- presets (presets.cpp) ---
    // Applies one of the loaded unit's presets; remembers its name. False with the reason in
    // the status message.
    bool applyPreset(InstrumentSlot& slot, const std::string& uri);
    // Saves the unit's sound as a user preset; false with a user-visible reason.
    bool savePreset(InstrumentSlot& slot, const std::string& name, std::string& error);
    // Removes a user preset of the unit; false with a user-visible reason.
    bool deletePreset(InstrumentSlot& slot, const std::string& uri, std::string& error);
    // Reads the loaded unit's presets into slot.presets: without a bank first, then by bank,
    // each group in catalogue order.
    void refreshPresets(InstrumentSlot& slot);

    // --- editor windows (editor_windows.cpp) ---
    void showWindow(InstrumentSlot& slot);
    void closeWindow(InstrumentSlot& slot);

    // --- metering (metering.cpp) ---
    void installMeter(const std::shared_ptr<AudioNode>& node, int slot);
    void updateMeters();
    // The meter timer runs while the engine runs and a meter can still move: once every level
    // rests at zero it stops, and the first audible block on the tap thread starts it again.
    void startMeterTimer();
    void stopMeterTimer();
    // Out-of-process units that failed or missed cycles; on every load-monitor tick.
    void checkUnits();

    // --- MIDI client, routes, test note (midi_client.cpp, midi_routing.cpp, test_note.cpp) ---
    void setupMIDI();
    void refreshMIDISources();
    void rebuildMIDIRoutes();
    void handleMIDI(const MIDIEventList& list, int source);
    void playTestNote();
    // Releases every note and sustain pedal the instruments hold (note-offs, sustain off and
    // all-notes-off on every channel), at once.
    void allNotesOff();
    MidiRouter& router() const { return *router_; }

    // --- stored configuration and state files (saving.cpp, through the slot store) ---
    std::vector<SlotConfig> loadSlotConfigs();
    void saveConfig();
    std::string stateFolder() const;
    std::string stateFile(int slot) const;
    void loadStatesFromDisk();
    void saveStatesToDisk();
    void removeStateFile(int slot);
    void saveEverything();
    SlotStore& store() { return store_; }

    // The termination sequence: the plug-ins' states, the state files and the preferences, the
    // engine stopped, standard output flushed, the process ended with status 0 — within
    // kTerminationDeadline seconds. A step that has not finished by its point in the deadline is
    // skipped (the others still run) and named in one diagnostic line.
    static constexpr double kTerminationStates = 1.2; // seconds from the start
    static constexpr double kTerminationFiles = 2.0;
    static constexpr double kTerminationEngine = 2.6;
    static constexpr double kTerminationOutput = 2.85;
    static constexpr double kTerminationDeadline = 3.0;
    void terminate();

    // Read-only access for views and tests.
    AudioEngine* engine() const { return engine_.get(); }
    const std::shared_ptr<MixerNode>& sumNode() const { return sumNode_; }
    const HostServices& services() const { return services_; }
    std::vector<MIDIRoute> routesCopy() const;
    MIDIObjectRef midiClient() const { return midiClient_; }
    MIDIObjectRef midiInPort() const { return midiInPort_; }
    float peak(int slot) const;
    // What activity light `index` shows: the global indicator or a slot's meter (none for no slot).
    std::shared_ptr<MeterState> lightTarget(int index) const;
private:
    explicit TembraManager(HostServices services);
    void followMeterTick(bool on);
    void meterTick();
    // The MIDI lights change at the meter ticks while the meter runs (`on`), else on their own.
    void lightsFollowMeter(bool on);
    void tickLights(double now);
    void construct();
    void connectMIDISources();
    std::unique_ptr<MidiRouter> makeRouter();
    void stopEngine();
    void watchServer();
    bool runningServerGone();
    void checkServerReturn();
    void endWaitingForServer();
    InstrumentSlot* slotAt(int index) const;

    HostServices services_;
    SlotStore store_;

    // engine
    std::unique_ptr<AudioEngine> engine_;
    std::shared_ptr<MixerNode> sumNode_;
    std::optional<uint64_t> configObserver_;
    double lastStart_ = -1e300; // seconds of uptime
    PendingTask restartWork_;
    std::vector<double> recentRestarts_;
    PendingTask meterTimer_;
    double meterOrigin_ = 0; // uptime of the first tick's period start; ticks stay on its grid
    AudioObjectID runningDevice_ = 0;
    PendingTask aliveWatch_;
    std::string waitingForUID_; // empty: not waiting for a server
    double waitingUntil_ = 0;   // seconds of uptime
    PendingTask serverWatch_;
    AudioObjectID bufferWatchDevice_ = 0;
    uint64_t bufferWatchToken_ = 0;

    // MIDI
    MIDIObjectRef midiClient_ = 0;
    MIDIObjectRef midiInPort_ = 0;
    std::vector<MIDIObjectRef> connectedSources_;

    std::unique_ptr<MidiRouter> router_;
    std::shared_ptr<ActivityLights> lights_; // main thread; the router's writer pulses it

    mutable std::mutex lock_;
    // guarded by lock_
    std::array<float, 1> peaks_{0};
    bool metersResting_ = false; // the meter timer stopped; the tap wakes it
};

} // namespace tn
