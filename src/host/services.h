#pragma once
// Everything the host manager needs from outside, handed in at construction. The application
// fills it with the Qt event loop and the Linux backends; tests with the simulated platform.
#include "host/editor_windows.h"
#include "platform/audio.h"
#include "platform/diagnostics.h"
#include "platform/dispatch.h"
#include "platform/file_store.h"
#include "platform/midi.h"
#include "platform/preferences.h"

#include <functional>
#include <string>

namespace tn {

class InstrumentSlot;

struct HostServices {
    MainQueue& queue;
    Clock& clock;
    Preferences& defaults;
    FileStore& files;
    DiagnosticLog& log;
    ComponentManager& components;
    AudioHardware& hardware;
    MIDIService& midi;
    // The per-user folder holding slot-N.plist files.
    std::string stateFolder;
    // Ends the process at once with the given status (the application: std::_Exit).
    std::function<void(int status)> exitProcess;
    // Locale-aware, case-insensitive comparison (< 0, 0, > 0); the default compares the
    // case-folded UTF-8 text.
    std::function<int(const std::string&, const std::string&)> compareNames;
    // Plug-in editor windows (the Qt side); none: showWindow does nothing.
    EditorWindows* editors = nullptr;
};

} // namespace tn
