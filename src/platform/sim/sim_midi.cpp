#include "platform/sim/sim_midi.h"

namespace tn {

MIDIStatus SimMIDIService::createClient(const std::string& name, NotifyHandler notify, MIDIObjectRef& client) {
    std::lock_guard g(mutex_);
    if (clientStatus_) return clientStatus_;
    clientName_ = name;
    notify_ = std::move(notify);
    client = 1;
    return 0;
}

MIDIStatus SimMIDIService::createInputPort(MIDIObjectRef, const std::string& name, ReceiveHandler receive,
                                           MIDIObjectRef& port) {
    std::lock_guard g(mutex_);
    if (portStatus_) return portStatus_;
    portName_ = name;
    receive_ = std::move(receive);
    port = 2;
    return 0;
}

int SimMIDIService::sourceCount() {
    std::function<void()> hook;
    {
        std::lock_guard g(mutex_);
        if (hookAt_ >= 0 && countCalls_++ == hookAt_) {
            hook = std::move(hook_);
            hookAt_ = -1;
        }
    }
    if (hook) hook();
    std::lock_guard g(mutex_);
    return static_cast<int>(sources_.size());
}

MIDIObjectRef SimMIDIService::source(int index) {
    std::lock_guard g(mutex_);
    if (index < 0 || index >= static_cast<int>(sources_.size())) return 0;
    return sources_[static_cast<size_t>(index)].endpoint;
}

MIDIStatus SimMIDIService::uniqueID(MIDIObjectRef endpoint, int32_t& value) {
    std::lock_guard g(mutex_);
    for (auto& s : sources_)
        if (s.endpoint == endpoint) {
            if (!s.uniqueID) return -10835;
            value = *s.uniqueID;
            return 0;
        }
    return -10830;
}

std::optional<std::string> SimMIDIService::displayName(MIDIObjectRef endpoint) {
    std::lock_guard g(mutex_);
    for (auto& s : sources_)
        if (s.endpoint == endpoint) return s.name;
    return std::nullopt;
}

MIDIStatus SimMIDIService::connectSource(MIDIObjectRef, MIDIObjectRef endpoint, uintptr_t refCon) {
    std::lock_guard g(mutex_);
    for (auto& s : sources_)
        if (s.endpoint == endpoint) {
            if (s.connectFails) return -10830;
            connections_[endpoint] = refCon;
            return 0;
        }
    return -10830;
}

MIDIStatus SimMIDIService::disconnectSource(MIDIObjectRef, MIDIObjectRef endpoint) {
    std::lock_guard g(mutex_);
    return connections_.erase(endpoint) ? 0 : -10830;
}

MIDIStatus SimMIDIService::disposeClient(MIDIObjectRef) {
    std::lock_guard g(mutex_);
    disposed_ = true;
    connections_.clear();
    return 0;
}

MIDIObjectRef SimMIDIService::addSource(std::optional<int32_t> uniqueID, std::optional<std::string> name,
                                        bool connectFails) {
    std::lock_guard g(mutex_);
    Source s{nextRef_++, uniqueID, std::move(name), connectFails};
    sources_.push_back(s);
    return s.endpoint;
}

void SimMIDIService::removeSource(MIDIObjectRef endpoint) {
    std::lock_guard g(mutex_);
    std::erase_if(sources_, [&](const Source& s) { return s.endpoint == endpoint; });
    connections_.erase(endpoint);
}

void SimMIDIService::onSourceCount(int afterCalls, std::function<void()> hook) {
    std::lock_guard g(mutex_);
    countCalls_ = 0;
    hookAt_ = afterCalls;
    hook_ = std::move(hook);
}

void SimMIDIService::notify(int32_t messageID) {
    NotifyHandler n;
    {
        std::lock_guard g(mutex_);
        n = notify_;
    }
    if (n) n(messageID);
}

bool SimMIDIService::send(MIDIObjectRef endpoint, const MIDIEventList& list) {
    ReceiveHandler r;
    uintptr_t ref = 0;
    {
        std::lock_guard g(mutex_);
        auto it = connections_.find(endpoint);
        if (it == connections_.end() || !receive_) return false;
        ref = it->second;
        r = receive_;
    }
    r(list, ref);
    return true;
}

MIDIEventList SimMIDIService::channelVoice(uint8_t status, uint8_t data1, uint8_t data2) {
    MIDIEventList list;
    MIDIEventPacket p;
    p.wordCount = 1;
    p.words[0] = (0x2u << 28) | (uint32_t{status} << 16) | (uint32_t{data1} << 8) | data2;
    list.packets.push_back(p);
    return list;
}

std::map<MIDIObjectRef, uintptr_t> SimMIDIService::connections() const {
    std::lock_guard g(mutex_);
    return connections_;
}

} // namespace tn
