#pragma once
// An output unit without a device: it only keeps the render notifications registered with it,
// so a test can call them itself as the render thread would.
#include "platform/audio.h"

#include <utility>
#include <vector>

namespace tn::testing {

class FakeOutputUnit final : public OutputUnit {
public:
    OSStatus setCurrentDevice(AudioObjectID) override { return kNoErr; }
    AudioObjectID currentDevice() const override { return 0; }
    OSStatus addRenderNotify(RenderNotifyProc proc, void* context) override {
        if (addStatus != kNoErr)
            return addStatus;
        notifications.emplace_back(proc, context);
        return kNoErr;
    }
    OSStatus removeRenderNotify(RenderNotifyProc proc, void* context) override {
        std::erase(notifications, std::pair{proc, context});
        ++removals;
        return kNoErr;
    }

    // Any other value makes addRenderNotify fail with it and register nothing.
    OSStatus addStatus = kNoErr;
    std::vector<std::pair<RenderNotifyProc, void*>> notifications;
    int removals = 0;
};

} // namespace tn::testing
