#pragma once
// Opening and closing the JACK clients of this process. libjack assumes one server per process:
// when a client is opened after the server went away, it frees every client of the process on
// its own, leaving their owners with dangling pointers. So every client of ours is opened and
// closed here: after a server is gone, the next open first closes all clients of that server
// itself and clears their handles, which their owners check before any further call.
//
// Threads: open and close on the main thread; noteServerGone() from a shutdown callback.
#include <jack/jack.h>

#include <memory>
#include <string>

namespace tn {

struct JackClientHandle {
    // Null once the client has been closed (by its owner, or here because its server is gone).
    jack_client_t* client = nullptr;
};

// Opens a client without starting a server; null when no server is reachable.
std::shared_ptr<JackClientHandle> openJackClient(const std::string& name);
// Closes the client unless it is closed already; afterwards no callback of it runs.
void closeJackClient(JackClientHandle& handle);
// Call from every shutdown callback. Async-signal safe.
void noteJackServerGone() noexcept;

} // namespace tn
