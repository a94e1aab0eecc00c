#pragma once
// The JACK side of the audio hardware: our audio client (normally "Tembra Nimo", output ports
// out_1 and out_2) and the server's playback sinks. A sink is every client that owns physical or
// terminal audio input ports; each sink is one output device.
//
// Threads: every member is main-thread only. The JACK process callback (the device's render
// thread) calls the running stream's renderer. It is installed only while a stream plays (or
// always, when asked for), so an idle host is not woken by the server's cycle. Xruns, buffer-size
// and rate changes and server shutdown are handed to a helper thread of ours, which calls
// onOverload and the running stream's configuration-change function, and onBufferSize after
// every change of the server's period.
#include "platform/audio.h"

#include <jack/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tn {

struct JackSink {
    std::string client;             // the sink's client name, e.g. "system"
    std::vector<std::string> ports; // its playback ports (full names), in the server's order
};

class JackSession;

// The MIDI side of our client (jack_midi.cpp): its input ports live on the audio client, and it
// reads them in every cycle before the graph renders.
class JackMidiInput {
public:
    virtual ~JackMidiInput() = default;
    // Render thread, first thing in every cycle. `sampleTime` is the cycle's first frame on the
    // clock of the stream the cycle renders, or kNoSampleTime (platform/midi.h) while none plays.
    virtual void cycle(uint32_t frames, uint64_t hostTime, double rate, int64_t sampleTime) = 0;
    // JACK's notification thread: port `id` appeared (registered), went or was renamed.
    virtual void portChanged(uint32_t id, bool registered) = 0;
    // Main thread: the client was inactive for a moment (taken into or out of the cycle); ports
    // may have come or gone meanwhile without a notification. A set-up change follows when the
    // sources differ from those last listed (not for every switch: the pass over the sources
    // that a set-up change starts switches too).
    virtual void portsMayHaveChanged() = 0;
    // The server went away. Runs like a signal handler.
    virtual void serverGone() = 0;
};

class JackAudio {
public:
    static constexpr uint32_t kMinimumBufferFrames = 16;
    static constexpr uint32_t kMaximumBufferFrames = 4096;
    // The largest block a renderer is asked for; longer JACK periods are rendered in pieces.
    static constexpr uint32_t kMaximumRenderFrames = 4096;

    // onOverload runs on our helper thread with the number of xruns since its last call;
    // onBufferSize there too, after the server reported a new period. `renderAlways` keeps the
    // client in the server's cycle while no stream plays (for a client that only reads MIDI).
    explicit JackAudio(std::function<void(uint32_t xruns)> onOverload, std::string clientName = "Tembra Nimo",
                       std::function<void()> onBufferSize = {}, bool renderAlways = false);
    ~JackAudio();
    JackAudio(const JackAudio&) = delete;
    JackAudio& operator=(const JackAudio&) = delete;

    // Opens our client (never starting a server) when none is open or the last server went away.
    // True while a server is reachable.
    bool connect();
    bool connected() const;
    // connected(), and on PipeWire's JACK also still running our process callback: PipeWire
    // that died tells its clients nothing, so a second without a cycle counts as gone. (A stall
    // on jackd is not: jackd reports its end, and one that is frozen would block every call we
    // made to it.)
    bool alive();
    // The sinks of the server, in the order of the server's port list; empty without a server.
    std::vector<JackSink> sinks();
    // Server rate in Hz and period in frames; 0 without a server.
    double sampleRate() const;
    uint32_t bufferSize() const;
    // jack_set_buffer_size; 0 on success, else JACK's non-zero result (-1 without a server).
    // The server's period before our first change is remembered for restoreBufferSize().
    // PipeWire applies a new period a moment later; until it reports it, bufferSize() still
    // reads the old one, while a second request for the same size is known to be under way.
    int setBufferSize(uint32_t frames);
    // Sets the server's period back to what it was before our first change, unless another
    // program has changed it since, and forgets it. Nothing when we never changed it, or the
    // server we changed it on went away.
    void restoreBufferSize();
    // Our client's actual name (JACK may have added a suffix); empty without a server.
    std::string clientName() const;

    // The open session (opening our client when needed; never starting a server), or null. The
    // MIDI side keeps it to register its ports and to be called in its cycles.
    std::shared_ptr<JackSession> session();

    // A stream playing into the sink `client`; on start our ports are connected to its first two
    // playback ports (a mono sink gets both). Null with `error` set when no server is reachable.
    std::unique_ptr<DeviceStream> openStream(const std::string& client, std::string& error);

private:
    std::function<void(uint32_t)> onOverload_;
    std::string clientName_;
    std::function<void()> onBufferSize_;
    bool renderAlways_;
    std::shared_ptr<JackSession> session_;
};

// Main thread. The client of a session (null once it is closed) and whether its server is gone.
jack_client_t* jackSessionClient(const JackSession& session);
bool jackSessionDead(const JackSession& session);
// Main thread. Installs the MIDI side of the session (null: removes it); when it returns, the old
// one is not called any more.
void jackSessionSetMidiInput(JackSession& session, JackMidiInput* input);
// Main thread. Whether a MIDI source is connected to the session's ports: while one is and no
// stream plays, the client stays in the cycle to read it.
void jackSessionSetMidiWanted(JackSession& session, bool wanted);

// Sends libjack's own error and information messages nowhere (a machine without a server would
// otherwise print them on every device refresh). Idempotent.
void silenceJackMessages();

} // namespace tn
