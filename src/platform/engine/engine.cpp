#include "platform/engine/engine.h"

#include "core/denormals.h"
#include "platform/engine/render_graph.h"
#include "platform/engine/tap_thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>

namespace tn {

using engine::kMaxBlockFrames;
using engine::RenderScratch;
using engine::Snapshot;
using engine::SourceProgram;
using engine::SourceState;
using engine::TapRing;
using engine::TapThread;

// ---------------------------------------------------------------------------------------------
// Nodes

AudioNode::~AudioNode() = default;

AudioUnitNode::AudioUnitNode(std::shared_ptr<AudioUnit> unit) : unit_(std::move(unit)) {}

EQNode::EQNode(int bands) : bands_(std::clamp(bands, 1, 8)) {}

void EQNode::setGlobalGain(float dB) {
    if (std::isnan(dB))
        return;
    dB = std::clamp(dB, -96.0f, 24.0f);
    gainDb_.store(dB, std::memory_order_relaxed);
    linear_.store(dB <= -96.0f ? 0.0f : std::pow(10.0f, dB / 20.0f), std::memory_order_relaxed);
}

// Band filters are not rendered: the engine applies only the global gain, which is all the host
// uses (its one band stays bypassed). The flags are kept so callers read back what they set.
void EQNode::setBandBypass(int band, bool bypass) {
    if (band >= 0 && band < bands_)
        bypass_[band] = bypass;
}

bool EQNode::bandBypass(int band) const {
    return band >= 0 && band < bands_ ? bypass_[band] : false;
}

void MixerNode::setOutputVolume(float volume) {
    if (std::isnan(volume))
        return;
    volume_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Engine internals

struct AudioEngine::Impl final : DeviceRenderer {
    enum class Kind { unit, eq, mixer };

    struct Record {
        std::shared_ptr<AudioNode> node;
        Kind kind = Kind::mixer;
        AudioNode* output = nullptr; // the node bus 0 feeds, or none
        std::optional<AudioFormat> format;
        std::vector<AudioNode*> inputs; // mixers: in connection order; EQ: at most one
        std::shared_ptr<SourceState> state;
        std::shared_ptr<TapRing> tap;
        uint32_t tapFrames = 0;
    };

    class Output final : public OutputUnit {
    public:
        explicit Output(Impl& impl) : impl_(impl) {}
        OSStatus setCurrentDevice(AudioObjectID device) override;
        AudioObjectID currentDevice() const override { return device_; }
        OSStatus addRenderNotify(RenderNotifyProc proc, void* context) override;
        OSStatus removeRenderNotify(RenderNotifyProc proc, void* context) override;
        AudioObjectID device_ = 0;

    private:
        Impl& impl_;
    };

    struct Observers {
        std::map<uint64_t, std::function<void()>> list;
        uint64_t next = 1;
        void fire() {
            std::vector<uint64_t> tokens;
            for (auto& [t, f] : list)
                tokens.push_back(t);
            for (uint64_t t : tokens) {
                auto it = list.find(t);
                if (it == list.end())
                    continue; // removed by an earlier observer
                auto f = it->second;
                f();
            }
        }
    };

    Impl(AudioEngine& owner, AudioHardware& hw, MainQueue& q);
    ~Impl() override;

    void renderCycle(const AudioTimeStamp& ts, uint32_t frames, float* const* outputs,
                     uint32_t channels) override;

    Record* find(const AudioNode* node);
    double plannedRate();
    void rebuild();
    std::unique_ptr<Snapshot> build(double rate);
    void walk(Snapshot& s, const AudioNode* node, std::vector<const std::atomic<float>*>& path,
              std::vector<SourceProgram::Feed>& feeds, double rate);
    void publish(std::unique_ptr<const Snapshot> next);
    void reclaim();
    void reclaimLater(double delay);
    void waitOutRetired();
    void disconnectOutput(Record& rec);
    bool reaches(const AudioNode* from, const AudioNode* target);
    TapThread& taps();

    AudioEngine& owner;
    AudioHardware& hardware;
    MainQueue& queue;
    std::shared_ptr<MixerNode> mainMixer;
    Output output{*this};
    std::unordered_map<const AudioNode*, Record> records;
    std::vector<Snapshot::Notify> notifies;

    std::unique_ptr<DeviceStream> stream;
    bool running = false;
    double deviceRate = 0;

    // The snapshot the render thread reads; `live` owns it. `epoch` is the render thread's only
    // write outside the scratch and source states: odd while it is inside a cycle. A retired
    // snapshot may be freed once the epoch has moved on from the value seen right after it was
    // swapped out (or that value was even). Until then it waits in `retired`, and a main-queue
    // turn (not the main thread's caller) comes back for it.
    std::atomic<const Snapshot*> current{nullptr};
    std::unique_ptr<const Snapshot> live;
    std::atomic<uint64_t> epoch{0};
    struct Retired {
        std::unique_ptr<const Snapshot> snapshot;
        uint64_t epoch;
    };
    std::vector<Retired> retired;
    bool reclaimScheduled = false;
    PendingTask reclaimRetry;
    std::shared_ptr<int> lifetime = std::make_shared<int>(0); // queued reclaim turns hold it weakly
    // The scratch the next snapshot renders with while it fits; replaced by a larger one when not.
    std::shared_ptr<RenderScratch> scratch;

    std::unique_ptr<TapThread> tapThread;
    std::shared_ptr<Observers> observers = std::make_shared<Observers>();
};

AudioEngine::Impl::Impl(AudioEngine& o, AudioHardware& hw, MainQueue& q) : owner(o), hardware(hw), queue(q) {
    AudioObjectID dev = 0;
    if (hardware.defaultOutputDevice(dev) == kNoErr)
        output.device_ = dev;
    mainMixer = std::make_shared<MixerNode>();
    Record rec;
    rec.node = mainMixer;
    rec.kind = Kind::mixer;
    records.emplace(mainMixer.get(), std::move(rec));
    mainMixer->engine_ = &owner;
    rebuild();
}

AudioEngine::Impl::~Impl() {
    if (stream) {
        stream->stop();
        stream.reset();
    }
    running = false;
    if (reclaimRetry)
        reclaimRetry->cancel();
    tapThread.reset();
    current.store(nullptr);
    retired.clear();
    live.reset();
    for (auto& [node, rec] : records)
        rec.node->engine_ = nullptr;
    records.clear();
}

// Render thread. No allocation, lock, wait or I/O: one snapshot load, the notifications and the
// compiled program.
void AudioEngine::Impl::renderCycle(const AudioTimeStamp& ts, uint32_t frames, float* const* outputs,
                                    uint32_t channels) {
    const FlushDenormals flush;
    epoch.fetch_add(1, std::memory_order_seq_cst);
    const Snapshot* s = current.load(std::memory_order_seq_cst);
    if (s) {
        for (const auto& n : s->notifies)
            n.proc(n.context, kRenderPreRender, ts, 0, frames);
        engine::render(*s, ts, frames, outputs, channels);
        for (const auto& n : s->notifies)
            n.proc(n.context, kRenderPostRender, ts, 0, frames);
    } else {
        for (uint32_t c = 0; c < channels; ++c)
            std::memset(outputs[c], 0, frames * sizeof(float));
    }
    epoch.fetch_add(1, std::memory_order_seq_cst);
}

AudioEngine::Impl::Record* AudioEngine::Impl::find(const AudioNode* node) {
    auto it = records.find(node);
    return it == records.end() ? nullptr : &it->second;
}

double AudioEngine::Impl::plannedRate() {
    if (running && deviceRate > 0)
        return deviceRate;
    double rate = 0;
    if (output.device_ && hardware.nominalSampleRate(output.device_, rate) == kNoErr && rate > 0)
        return rate;
    return 48000;
}

void AudioEngine::Impl::rebuild() {
    publish(build(plannedRate()));
}

std::unique_ptr<Snapshot> AudioEngine::Impl::build(double rate) {
    auto s = std::make_unique<Snapshot>();
    s->deviceRate = rate;
    s->notifies = notifies;
    s->sinks.emplace_back(); // the main bus
    std::vector<const std::atomic<float>*> path;
    std::vector<SourceProgram::Feed> feeds{{0, 0}};
    walk(*s, mainMixer.get(), path, feeds, rate);
    s->blockFrames = kMaxBlockFrames;
    for (auto& src : s->sources)
        if (!src.state->resample && src.state->unitChannels > 0)
            s->blockFrames = std::min(s->blockFrames, src.state->chunk);
    size_t gains = s->gainsNeeded();
    if (!scratch || !scratch->fits(s->sinks.size(), gains)) {
        size_t sinks = s->sinks.size();
        if (scratch) {
            sinks = std::max(sinks, scratch->spans.size());
            gains = std::max(gains, scratch->gains.size());
        }
        scratch = std::make_shared<RenderScratch>(sinks, gains);
    }
    s->scratch = scratch;
    return s;
}

void AudioEngine::Impl::walk(Snapshot& s, const AudioNode* node, std::vector<const std::atomic<float>*>& path,
                             std::vector<SourceProgram::Feed>& feeds, double rate) {
    Record* rec = find(node);
    if (!rec)
        return;
    bool pushed = false;
    if (rec->kind == Kind::eq) {
        path.push_back(static_cast<const EQNode*>(node)->linearGainSource());
        pushed = true;
    } else if (rec->kind == Kind::mixer) {
        path.push_back(static_cast<const MixerNode*>(node)->volumeSource());
        pushed = true;
    }
    bool tapped = false;
    if (rec->tap) {
        rec->tap->sampleRate.store(rate, std::memory_order_relaxed);
        rec->tap->setWakeFrames(engine::tapWakeFrames(rec->tapFrames, rate));
        s.sinks.push_back({rec->tap.get()});
        // The tap sees this node's output: its own factor and everything below it.
        uint32_t from = static_cast<uint32_t>(pushed ? path.size() - 1 : path.size());
        feeds.push_back({static_cast<uint32_t>(s.sinks.size() - 1), from});
        s.keepAlive.push_back(rec->tap);
        tapped = true;
    }
    s.keepAlive.push_back(rec->node);

    if (rec->kind == Kind::unit) {
        auto* unitNode = static_cast<const AudioUnitNode*>(node);
        AudioUnit& unit = unitNode->audioUnit();
        uint32_t channels = unit.outputBusCount() > 0 ? unit.outputChannelCount() : 0;
        uint32_t maxFrames = unit.maximumFramesToRender();
        double unitRate = unit.sampleRate();
        double ratio = unitRate > 0 && rate > 0 ? unitRate / rate : 1.0;
        if (!rec->state || !rec->state->matches(channels, maxFrames, ratio))
            rec->state = std::make_shared<SourceState>(channels, maxFrames, ratio);
        SourceProgram src;
        src.unit = &unit;
        src.state = rec->state.get();
        src.factors = path;
        src.feeds = feeds;
        s.sources.push_back(std::move(src));
        s.keepAlive.push_back(rec->state);
        s.keepAlive.push_back(unitNode->unit());
    } else {
        for (AudioNode* in : rec->inputs)
            walk(s, in, path, feeds, rate);
    }
    if (tapped)
        feeds.pop_back();
    if (pushed)
        path.pop_back();
}

void AudioEngine::Impl::publish(std::unique_ptr<const Snapshot> next) {
    current.exchange(next.get(), std::memory_order_seq_cst);
    uint64_t e = epoch.load(std::memory_order_seq_cst);
    if (live)
        retired.push_back({std::move(live), e});
    live = std::move(next);
    reclaim();
    reclaimLater(0);
}

// Main thread: frees the retired snapshots the render thread has left; all of them when nothing
// renders.
void AudioEngine::Impl::reclaim() {
    if (!stream) {
        retired.clear();
        return;
    }
    uint64_t now = epoch.load(std::memory_order_seq_cst);
    std::erase_if(retired, [now](const Retired& r) { return (r.epoch & 1) == 0 || r.epoch != now; });
}

// Main thread: comes back for what is still retired on a later main-queue turn (the next one, then
// after growing pauses while a cycle lasts longer, as behind a stalled unit), so no caller on the
// main thread ever waits for the render thread to move on.
void AudioEngine::Impl::reclaimLater(double delay) {
    if (reclaimScheduled || retired.empty())
        return;
    reclaimScheduled = true;
    Task turn = [this, alive = std::weak_ptr<int>(lifetime), delay] {
        if (alive.expired())
            return;
        reclaimScheduled = false;
        reclaimRetry.reset();
        reclaim();
        reclaimLater(std::clamp(delay * 2, 0.002, 0.25));
    };
    if (delay > 0)
        reclaimRetry = queue.postAfter(delay, std::move(turn));
    else
        queue.post(std::move(turn));
}

// Main thread: returns once the render thread has left every retired snapshot, so nothing
// swapped out before the call is still running. Only removeRenderNotify waits like this: its
// caller may free the notification's context as soon as it returns. Everything else leaves the
// retired snapshots to reclaimLater.
void AudioEngine::Impl::waitOutRetired() {
    reclaim();
    for (int spins = 0; !retired.empty(); ++spins) {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        reclaim();
    }
}

void AudioEngine::Impl::disconnectOutput(Record& rec) {
    if (!rec.output)
        return;
    if (Record* dest = find(rec.output))
        std::erase(dest->inputs, rec.node.get());
    rec.output = nullptr;
    rec.format.reset();
}

bool AudioEngine::Impl::reaches(const AudioNode* from, const AudioNode* target) {
    for (const AudioNode* n = from; n; n = find(n) ? find(n)->output : nullptr)
        if (n == target)
            return true;
    return false;
}

TapThread& AudioEngine::Impl::taps() {
    if (!tapThread)
        tapThread = std::make_unique<TapThread>();
    return *tapThread;
}

OSStatus AudioEngine::Impl::Output::setCurrentDevice(AudioObjectID device) {
    if (impl_.running)
        return kAudioEngineErrCannotDoInCurrentContext;
    if (device == 0)
        return kAudioEngineErrInvalidPropertyValue;
    std::vector<uint32_t> buffers;
    OSStatus status = impl_.hardware.outputStreamConfiguration(device, buffers);
    if (status != kNoErr)
        return status;
    uint32_t channels = 0;
    for (uint32_t b : buffers)
        channels += b;
    if (channels == 0)
        return kAudioEngineErrInvalidPropertyValue;
    device_ = device;
    impl_.rebuild(); // the device rate may differ
    return kNoErr;
}

OSStatus AudioEngine::Impl::Output::addRenderNotify(RenderNotifyProc proc, void* context) {
    if (!proc)
        return kAudioEngineErrInvalidParameter;
    impl_.notifies.push_back({proc, context});
    impl_.rebuild();
    return kNoErr;
}

OSStatus AudioEngine::Impl::Output::removeRenderNotify(RenderNotifyProc proc, void* context) {
    auto& list = impl_.notifies;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Snapshot::Notify& n) { return n.proc == proc && n.context == context; });
    if (it == list.end())
        return kAudioEngineErrInvalidParameter;
    list.erase(it);
    impl_.rebuild();
    impl_.waitOutRetired();
    return kNoErr;
}

// ---------------------------------------------------------------------------------------------
// AudioEngine

AudioEngine::AudioEngine(AudioHardware& hardware, MainQueue& queue)
    : impl_(std::make_unique<Impl>(*this, hardware, queue)) {}

AudioEngine::~AudioEngine() = default;

MixerNode& AudioEngine::mainMixerNode() {
    return *impl_->mainMixer;
}

std::shared_ptr<MixerNode> AudioEngine::mainMixer() {
    return impl_->mainMixer;
}

OutputUnit* AudioEngine::outputUnit() {
    return &impl_->output;
}

void AudioEngine::attach(const std::shared_ptr<AudioNode>& node) {
    if (!node || node->engine_)
        return; // already attached here or to another engine
    Impl::Record rec;
    if (dynamic_cast<AudioUnitNode*>(node.get()))
        rec.kind = Impl::Kind::unit;
    else if (dynamic_cast<EQNode*>(node.get()))
        rec.kind = Impl::Kind::eq;
    else if (dynamic_cast<MixerNode*>(node.get()))
        rec.kind = Impl::Kind::mixer;
    else
        return;
    rec.node = node;
    impl_->records.emplace(node.get(), std::move(rec));
    node->engine_ = this;
}

void AudioEngine::detach(const std::shared_ptr<AudioNode>& node) {
    if (!node || node == impl_->mainMixer)
        return;
    Impl::Record* rec = impl_->find(node.get());
    if (!rec)
        return;
    impl_->disconnectOutput(*rec);
    for (AudioNode* in : rec->inputs)
        if (Impl::Record* r = impl_->find(in)) {
            r->output = nullptr;
            r->format.reset();
        }
    if (rec->tap)
        impl_->taps().remove(rec->tap.get());
    // The snapshots that refer to the node keep its unit, state and tap until they are reclaimed.
    impl_->records.erase(node.get());
    node->engine_ = nullptr;
    impl_->rebuild();
}

void AudioEngine::connect(const std::shared_ptr<AudioNode>& from, const std::shared_ptr<AudioNode>& to,
                          std::optional<AudioFormat> format) {
    if (!from || !to || from == to || from == impl_->mainMixer)
        return;
    Impl::Record* src = impl_->find(from.get());
    Impl::Record* dst = impl_->find(to.get());
    if (!src || !dst || dst->kind == Impl::Kind::unit)
        return;
    if (impl_->reaches(to.get(), from.get()))
        return; // would make a cycle
    impl_->disconnectOutput(*src);
    if (dst->kind == Impl::Kind::eq)
        for (AudioNode* in : std::vector<AudioNode*>(dst->inputs))
            if (Impl::Record* r = impl_->find(in))
                impl_->disconnectOutput(*r);
    dst->inputs.push_back(from.get());
    src->output = to.get();
    src->format = format;
    impl_->rebuild();
}

void AudioEngine::disconnectNodeOutput(const std::shared_ptr<AudioNode>& node) {
    if (!node)
        return;
    Impl::Record* rec = impl_->find(node.get());
    if (!rec || !rec->output)
        return;
    impl_->disconnectOutput(*rec);
    impl_->rebuild();
}

void AudioEngine::prepare() {
    impl_->rebuild();
}

std::string AudioEngine::start() {
    Impl& m = *impl_;
    if (m.running)
        return {};
    AudioObjectID device = m.output.device_;
    if (device == 0 && (m.hardware.defaultOutputDevice(device) != kNoErr || device == 0))
        return "No audio output device is available.";
    std::string error;
    auto stream = m.hardware.openOutputStream(device, error);
    if (!stream)
        return error.empty() ? "The audio output device could not be opened." : error;

    m.stream = std::move(stream);
    m.running = true;
    m.deviceRate = m.stream->sampleRate() > 0 ? m.stream->sampleRate() : 48000;
    m.rebuild();

    std::weak_ptr<Impl::Observers> weak = m.observers;
    MainQueue* queue = &m.queue;
    error = m.stream->start(m, [weak, queue] {
        queue->post([weak] {
            if (auto o = weak.lock())
                o->fire();
        });
    });
    if (!error.empty()) {
        m.stream->stop();
        m.stream.reset();
        m.running = false;
        m.deviceRate = 0;
        m.reclaim();
        return error;
    }
    return {};
}

void AudioEngine::stop() {
    Impl& m = *impl_;
    if (!m.stream)
        return;
    m.stream->stop(); // renderCycle is not running and will not run again
    m.stream.reset();
    m.running = false;
    m.deviceRate = 0;
    m.reclaim();
}

bool AudioEngine::isRunning() const {
    return impl_->running;
}

double AudioEngine::sampleRate() const {
    return impl_->running ? impl_->deviceRate : 0;
}

uint64_t AudioEngine::addConfigurationObserver(std::function<void()> observer) {
    auto& o = *impl_->observers;
    uint64_t token = o.next++;
    o.list.emplace(token, std::move(observer));
    return token;
}

void AudioEngine::removeConfigurationObserver(uint64_t token) {
    impl_->observers->list.erase(token);
}

bool AudioEngine::installTap(const std::shared_ptr<AudioNode>& node, uint32_t bus, uint32_t bufferSize,
                             TapBlock block) {
    if (!node || bus != 0 || !block)
        return false;
    Impl::Record* rec = impl_->find(node.get());
    if (!rec || rec->tap)
        return false;
    uint32_t frames = bufferSize == 0 ? 1024 : std::clamp<uint32_t>(bufferSize, 16, 32768);
    auto ring = std::make_shared<TapRing>(2, std::max<uint32_t>(frames * 8, 32768), kMaxBlockFrames);
    ring->sampleRate.store(impl_->plannedRate());
    impl_->taps().add(ring, frames, std::move(block));
    rec->tap = std::move(ring);
    rec->tapFrames = frames;
    impl_->rebuild();
    return true;
}

void AudioEngine::removeTap(const std::shared_ptr<AudioNode>& node, uint32_t bus) {
    if (!node || bus != 0)
        return;
    Impl::Record* rec = impl_->find(node.get());
    if (!rec || !rec->tap)
        return;
    impl_->taps().remove(rec->tap.get());
    rec->tap.reset(); // the retired snapshot keeps the ring until the render side has left it
    rec->tapFrames = 0;
    impl_->rebuild();
}

bool AudioEngine::flushTaps(double timeoutSeconds) {
    return impl_->tapThread ? impl_->tapThread->flush(timeoutSeconds) : true;
}

void AudioEngine::pollTaps(bool polled) {
    impl_->taps().setPolled(polled);
}

void AudioEngine::deliverTapBlocks() {
    if (impl_->tapThread)
        impl_->tapThread->deliverNow();
}

uint64_t AudioEngine::tapDroppedFrames(const std::shared_ptr<AudioNode>& node, uint32_t bus) const {
    if (!node || bus != 0)
        return 0;
    Impl::Record* rec = impl_->find(node.get());
    return rec && rec->tap ? rec->tap->droppedFrames() : 0;
}

} // namespace tn
