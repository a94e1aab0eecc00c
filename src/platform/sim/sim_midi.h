#pragma once
// A simulated MIDI service: sources the test adds, removes and feeds; client, port and
// connection calls that can fail on demand. Delivery runs on the thread that calls send().
#include "platform/midi.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tn {

class SimMIDIService final : public MIDIService {
public:
    struct Source {
        MIDIObjectRef endpoint = 0;
        std::optional<int32_t> uniqueID; // none: the read fails
        std::optional<std::string> name; // none: no display name
        bool connectFails = false;
    };

    MIDIStatus createClient(const std::string& name, NotifyHandler notify, MIDIObjectRef& client) override;
    MIDIStatus createInputPort(MIDIObjectRef client, const std::string& name, ReceiveHandler receive,
                               MIDIObjectRef& port) override;
    int sourceCount() override;
    MIDIObjectRef source(int index) override;
    MIDIStatus uniqueID(MIDIObjectRef endpoint, int32_t& value) override;
    std::optional<std::string> displayName(MIDIObjectRef endpoint) override;
    MIDIStatus connectSource(MIDIObjectRef port, MIDIObjectRef endpoint, uintptr_t refCon) override;
    MIDIStatus disconnectSource(MIDIObjectRef port, MIDIObjectRef endpoint) override;
    MIDIStatus disposeClient(MIDIObjectRef client) override;

    // Test side.
    MIDIObjectRef addSource(std::optional<int32_t> uniqueID, std::optional<std::string> name,
                            bool connectFails = false);
    void removeSource(MIDIObjectRef endpoint);
    // Runs `hook` once, the next time sourceCount() is called after `afterCalls` calls.
    void onSourceCount(int afterCalls, std::function<void()> hook);
    void failClient(MIDIStatus status) { clientStatus_ = status; }
    void failPort(MIDIStatus status) { portStatus_ = status; }
    // Sends the notification (as the service thread would).
    void notify(int32_t messageID);
    // Delivers a list from `endpoint` if it is connected (with its refCon). Returns false if not.
    bool send(MIDIObjectRef endpoint, const MIDIEventList& list);
    // Convenience: one packet of MIDI 1.0 channel-voice words from three bytes.
    static MIDIEventList channelVoice(uint8_t status, uint8_t data1, uint8_t data2);
    std::map<MIDIObjectRef, uintptr_t> connections() const;
    bool clientDisposed() const { return disposed_; }
    std::string clientName() const { return clientName_; }
    std::string portName() const { return portName_; }

private:
    mutable std::mutex mutex_;
    std::vector<Source> sources_;
    std::map<MIDIObjectRef, uintptr_t> connections_;
    NotifyHandler notify_;
    ReceiveHandler receive_;
    MIDIObjectRef nextRef_ = 100;
    MIDIStatus clientStatus_ = 0;
    MIDIStatus portStatus_ = 0;
    bool disposed_ = false;
    std::string clientName_, portName_;
    int countCalls_ = 0;
    int hookAt_ = -1;
    std::function<void()> hook_;
};

} // namespace tn
