#include "platform/jack/jack_client.h"

#include <algorithm>
#include <atomic>
#include <mutex>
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

void noteJackServerGone() noexcept { serverGone.store(true); }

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
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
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
