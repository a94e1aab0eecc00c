#pragma once
// Out-of-process instantiation for the LV2 component manager: each request starts our helper
// (tembra-nimo-bridge), which loads the plug-in in its own process, and completes with a
// BridgeAudioUnit that speaks to it.
//
// Threads: installBridge() on the main thread; the factory it installs runs on the caller's
// thread and completes on a thread of the launcher.
#include "platform/audio.h"
#include "platform/diagnostics.h"
#include "platform/lv2/lv2_component_manager.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tn {

class BridgeAudioUnit;

struct BridgeOptions {
    // The helper executable; empty: beside the running executable, else the installed one.
    std::string helperPath;
    // Diagnostic lines of the launcher and its units (may be null).
    DiagnosticLog* log = nullptr;
    // Time the helper has to load the plug-in (ms).
    int instantiateTimeoutMs = 30000;
};

// Starts helpers and hands their units to the completions. Destroying it ends the helpers that
// are still loading and waits for their threads.
class BridgeLauncher {
public:
    // bundledFolder: the application's own LV2 folder, as the host's manager has it.
    BridgeLauncher(std::string bundledFolder, BridgeOptions options);
    ~BridgeLauncher();
    BridgeLauncher(const BridgeLauncher&) = delete;
    BridgeLauncher& operator=(const BridgeLauncher&) = delete;

    // Asynchronous: the completion runs once, on a thread of ours, with the unit or a
    // user-visible error.
    void instantiate(const Lv2ComponentManager::Plugin& plugin, double sampleRate,
                     ComponentManager::InstantiateCompletion completion);

    struct Result {
        std::shared_ptr<BridgeAudioUnit> unit; // null on failure
        std::string error;                     // user-visible reason of the failure
    };
    // The same, synchronously on the calling thread.
    Result launch(const Lv2ComponentManager::Plugin& plugin, double sampleRate);

private:
    void track(int fd);
    void untrack(int fd);

    std::string bundledFolder_;
    BridgeOptions options_;

    std::mutex mutex_; // guards the two below
    bool closing_ = false;
    std::vector<int> loading_; // control sockets of helpers still loading
    lv2::JobThreads jobs_;
};

// Makes `manager` instantiate with the out-of-process option through the helper. The launcher
// lives as long as the manager keeps the factory.
void installBridge(Lv2ComponentManager& manager, BridgeOptions options = {});

} // namespace tn
