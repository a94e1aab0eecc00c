// tembra-nimo-bridge: hosts one LV2 instrument for the host process that started it.
//
// Started by the host with its control socket as descriptor 3 and "--parent <host pid>". It
// never outlives the host: the kernel kills it when the host's starting thread (which lives as
// long as the host) ends, it checks that the host is still its parent after arranging that, and
// it ends when the control socket ends.
//
// Threads: the main thread answers control requests; the render thread waits for the host's
// cycles on the shared futex and runs the plug-in. Standard output is the host's: the plug-in's
// log lines land with the host's diagnostic lines.
#include "core/denormals.h"
#include "core/thread_name.h"
#include "platform/bridge/bridge_editor.h"
#include "platform/bridge/control_channel.h"
#include "platform/bridge/helper_process.h"
#include "platform/bridge/shared_cycle.h"
#include "platform/diagnostics.h"
#include "platform/lv2/lv2_audio_unit.h"
#include "platform/lv2/lv2_component_manager.h"
#include "platform/lv2/world.h"
#include "platform/memory_lock.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tn::bridge {
namespace {

// Exit statuses.
constexpr int kExitUsage = 64;
constexpr int kExitProtocol = 65;
// Seconds the helper allows itself to end cleanly once asked to.
constexpr unsigned kEndGrace = 2;
// SCHED_FIFO priority asked for the render thread (refused without real-time rights).
constexpr int kRenderPriority = 10;

class Session {
public:
    explicit Session(int controlFd) : channel_(controlFd) {}

    int run() {
        if (!instantiate())
            return kExitProtocol;
        if (!attachMemory())
            return kExitProtocol;
        startRendering();
        serve();
        end();
        return 0;
    }

private:
    bool instantiate() {
        Message request;
        if (channel_.receive(request, -1) != ControlChannel::Result::ok ||
            request.type != MessageType::instantiate)
            return false;
        MessageReader r(request);
        const std::string uri = r.text();
        const std::string bundlePath = r.text();
        const std::string bundledFolder = r.text();
        const double rate = r.f64();
        if (!r.complete())
            return false;

        manager_ = std::make_unique<Lv2ComponentManager>(bundledFolder, &log_);
        const std::shared_ptr<lv2::World>& world = manager_->world();
        {
            std::lock_guard lock(world->mutex);
            if (!world->plugin(uri) && !bundlePath.empty()) {
                LilvNode* bundle = lilv_new_file_uri(world->world, nullptr, (bundlePath + "/").c_str());
                if (bundle)
                    lilv_world_load_bundle(world->world, bundle);
                lilv_node_free(bundle);
            }
        }
        Lv2AudioUnit::Created created = Lv2AudioUnit::create(world, uri, rate, &log_);
        Message reply(MessageType::instantiated);
        if (!created.unit) {
            reply.u32(0).text(created.error).text({}).u32(0).u32(0).u32(0);
            channel_.send(reply);
            return false;
        }
        unit_ = std::move(created.unit);
        reply.u32(1)
            .text({})
            .text(unit_->name())
            .u32(unit_->outputChannelCount())
            .u32(unit_->outputBusCount())
            .u32(unit_->scheduleMIDIEventBlock() ? 1 : 0);
        return channel_.send(reply);
    }

    bool attachMemory() {
        Message request;
        int fd = -1;
        if (channel_.receive(request, -1, &fd) != ControlChannel::Result::ok ||
            request.type != MessageType::sharedMemory) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        MessageReader r(request);
        const size_t size = r.u32();
        const uint32_t channels = unit_->outputChannelCount();
        bool ok = r.complete() && size >= sharedSize(channels);
        if (ok)
            ok = memory_.attach(fd, size).empty();
        else if (fd >= 0)
            ::close(fd);
        channel_.send(Message(MessageType::done).u32(ok ? 1 : 0));
        return ok;
    }

    void startRendering() {
        render_ = std::thread([this] {
            nameThisThread("tn-helper-rt");
            renderLoop();
        });
        sched_param param{};
        param.sched_priority = std::min(kRenderPriority, sched_get_priority_max(SCHED_FIFO));
        pthread_setschedparam(render_.native_handle(), SCHED_FIFO, &param); // best effort
    }

    // Render thread: one host cycle per request, for as long as the session lasts.
    void renderLoop() {
        CycleHeader& h = memory_.header();
        const uint32_t channels = unit_->outputChannelCount();
        std::vector<float*> outputs(std::max<uint32_t>(channels, 1));
        for (uint32_t c = 0; c < channels; ++c)
            outputs[c] = channelSamples(memory_.data(), c);
        // The last cycle answered, not the last asked for: the host may have asked already.
        uint32_t seen = loadAcquire(h.answer);
        for (;;) {
            if (loadAcquire(h.quit))
                return;
            const uint32_t request = loadAcquire(h.request);
            if (request == seen) {
                futexWait(h.request, seen, nullptr);
                continue;
            }
            seen = request;
            // The host's words are checked like any outside input.
            const uint32_t frames = std::min(h.frames, kMaxFrames);
            const uint32_t events = std::min(h.midiCount, kMaxMIDIEvents);
            for (uint32_t i = 0; i < events; ++i) {
                const MIDIEvent& e = h.midi[i];
                if (e.size > 0 && e.size <= kMaxMIDIBytes)
                    unit_->scheduleMIDIEvent(static_cast<int64_t>(h.sampleTime) +
                                                 std::min(e.frame, frames - 1),
                                             0, e.size, e.bytes);
            }
            AudioTimeStamp ts;
            ts.sampleTime = h.sampleTime;
            ts.hostTime = h.hostTime;
            ts.flags = h.timeFlags;
            {
                const FlushDenormals flush; // as in the host's own cycle
                h.status = unit_->render(ts, frames, outputs.data());
            }
            storeRelease(h.answer, request);
            futexWake(h.answer);
        }
    }

    void setHostBlocks(bool music, bool transport) {
        CycleTransport* shared = &memory_.header().transport;
        if (music)
            unit_->setMusicalContextBlock([shared](MusicalContext& out) {
                if (!shared->hasMusic)
                    return false;
                out = musicalContextOf(*shared);
                return true;
            });
        else
            unit_->setMusicalContextBlock({});
        if (transport)
            unit_->setTransportStateBlock([shared](TransportStateInfo& out) {
                if (!shared->hasTransport)
                    return false;
                out = transportStateOf(*shared);
                return true;
            });
        else
            unit_->setTransportStateBlock({});
    }

    // Main thread: answers requests until the host says quit or goes away.
    void serve() {
        for (;;) {
            Message request;
            if (channel_.receive(request, -1) != ControlChannel::Result::ok)
                return;
            MessageReader r(request);
            switch (request.type) {
            case MessageType::quit:
                return;
            case MessageType::setMaximumFrames: {
                const uint32_t frames = r.u32();
                if (r.complete())
                    unit_->setMaximumFramesToRender(frames);
                answer(r.complete());
                break;
            }
            case MessageType::setOutputFormat: {
                AudioFormat format;
                format.sampleRate = r.f64();
                format.channels = r.u32();
                format.interleaved = r.u32() == 1;
                answer(r.complete() && unit_->setOutputFormat(format));
                break;
            }
            case MessageType::getState: {
                std::optional<PlistDict> state = unit_->fullStateForDocument();
                std::optional<Bytes> data;
                if (state)
                    data = encodeBinaryPlist(PlistValue(std::move(*state)));
                Message reply(MessageType::state);
                reply.u32(data ? 1 : 0).bytes(data ? *data : Bytes{});
                if (!channel_.send(reply))
                    return;
                break;
            }
            case MessageType::setState: {
                const Bytes data = r.bytes();
                std::optional<PlistValue> value;
                if (r.complete())
                    value = decodePlist(data);
                answer(value && value->is<PlistDict>() &&
                       unit_->setFullStateForDocument(*value->as<PlistDict>()));
                break;
            }
            case MessageType::setHostBlocks: {
                const bool music = r.u32() == 1;
                const bool transport = r.u32() == 1;
                if (r.complete())
                    setHostBlocks(music, transport);
                answer(r.complete());
                break;
            }
            default:
                if (std::optional<Message> reply = answerEditorRequest(request, *unit_)) {
                    if (!channel_.send(*reply))
                        return;
                    break;
                }
                answer(false);
                break;
            }
        }
    }

    void answer(bool ok) { channel_.send(Message(MessageType::done).u32(ok ? 1 : 0)); }

    void end() {
        // A plug-in stuck in run() must not keep the helper alive: SIGALRM ends it.
        ::alarm(kEndGrace);
        CycleHeader& h = memory_.header();
        storeRelease(h.quit, 1);
        futexWake(h.request);
        if (render_.joinable())
            render_.join();
        unit_.reset();
        manager_.reset();
    }

    StdoutLog log_;
    ControlChannel channel_;
    std::unique_ptr<Lv2ComponentManager> manager_;
    std::shared_ptr<Lv2AudioUnit> unit_;
    SharedMemory memory_;
    std::thread render_;
};

} // namespace
} // namespace tn::bridge

int main(int argc, char** argv) {
    using namespace tn::bridge;
    if (!becomeHelper(argc, argv))
        return kExitUsage;
    tn::lockEveryTouchedPage(); // the plug-in renders here
    Session session(kHelperControlFd);
    return session.run();
}
