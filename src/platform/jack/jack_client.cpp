#include "platform/jack/jack_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tn {

namespace {

std::atomic<bool> serverGone{false};

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<JackClientHandle>> clients;
};

Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

void noteJackServerGone() noexcept {
    serverGone.store(true);
}

std::shared_ptr<JackClientHandle> openJackClient(const std::string& name) {
    Registry& r = registry();
    std::lock_guard g(r.mutex);
    if (serverGone.exchange(false))
        for (auto& weak : r.clients)
            if (auto h = weak.lock(); h && h->client) {
                jack_client_close(h->client);
                h->client = nullptr;
            }
    r.clients.erase(std::remove_if(r.clients.begin(), r.clients.end(),
                                   [](const std::weak_ptr<JackClientHandle>& w) {
                                       auto h = w.lock();
                                       return !h || !h->client;
                                   }),
                    r.clients.end());
    jack_client_t* client = nullptr;
    for (int attempt = 0;; ++attempt) {
        jack_status_t status{};
        client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        // libjack hands a new client its notification socket under a path made of the client
        // name alone, so two processes opening clients of the same name at the same moment (on
        // two servers) can spoil each other's handshake. That failure passes; no server doesn't.
        if (client || (status & JackServerFailed) || attempt == 4)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 10 * attempt));
    }
    if (!client)
        return nullptr;
    auto handle = std::make_shared<JackClientHandle>();
    handle->client = client;
    r.clients.push_back(handle);
    return handle;
}

void closeJackClient(JackClientHandle& handle) {
    std::lock_guard g(registry().mutex);
    if (handle.client) {
        jack_client_close(handle.client);
        handle.client = nullptr;
    }
}

} // namespace tn
