// The child of the torn-file test: a manager on the simulated platform, but with real files,
// rewriting the settings and the instrument's state through its ordinary paths as fast as it can
// until it is killed — a level change (saveConfig), Start, a new sound in the instrument, then
// Stop (the state captured and written) or the termination save (saveEverything).
//
// Usage: tn_save_loop <folder>. Prints "ready" once the instrument is chosen.
#include "reliability/saved_sound.h"

#include "host/manager.h"
#include "platform/diagnostics.h"
#include "platform/file_store.h"
#include "platform/preferences.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_audio_hardware.h"
#include "platform/sim/sim_components.h"
#include "platform/sim/sim_midi.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace tn;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    ManualClock clock;
    PosixFileStore files;
    PlistPreferences defaults(folder + "/preferences.plist", files);
    MemoryLog log;
    SimComponentManager components;
    SimComponentManager::Component instrument;
    instrument.info.description = reliability::kSoundInstrument;
    instrument.info.manufacturerName = "Tests";
    instrument.info.name = "Saver";
    components.add(instrument);
    SimAudioHardware hardware(clock);
    SimDevice device;
    device.uid = "sim:out";
    device.name = "Out";
    hardware.setDefaultOutputDevice(hardware.addDevice(device));
    SimMIDIService midi;
    HostServices services{clock,
                          clock,
                          defaults,
                          files,
                          log,
                          components,
                          hardware,
                          midi,
                          folder + "/Tembra Nimo",
                          [](int status) { _exit(status); },
                          {},
                          nullptr};
    auto manager = TembraManager::create(std::move(services));
    InstrumentSlot& slot = *manager->slots.get().front();
    slot.pluginID = manager->plugins.get().front().id;
    std::printf("ready\n");
    std::fflush(stdout);

    // Generations go on from the sound the last run left, so sizes and contents keep changing.
    uint64_t first = 1;
    if (slot.savedState)
        if (auto last = reliability::wholeSound(*slot.savedState))
            first = *last + 1;
    for (uint64_t generation = first;; ++generation) {
        slot.gainDb = static_cast<float>(generation % 60) - 30;
        manager->start();
        clock.runPending(); // the instantiation completes and the instrument is attached
        components.units().back()->setState(reliability::soundFor(generation));
        if (generation % 3 == 0)
            manager->saveEverything();
        manager->stop();
        clock.advance(0.01);
    }
}
