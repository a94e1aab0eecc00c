#pragma once
// The compiled form of the graph that the render thread runs: every unit that reaches the output
// becomes a source with its chain of gain factors, and every place its audio lands (the main bus
// and any tap on the way) a sink it writes with the product of the factors below that place. So a
// unit's samples are read once and written once per sink, with gain, volume and mixing fused.
//
// A Snapshot is built on the main thread and never changed there again; the render thread reads
// its structure and uses its scratch fields (sink pointers, gain products). Render state that must
// survive a graph change (a unit's buffers and resampler phase, a tap's ring) lives in objects the
// snapshot points to and keeps alive, owned by the engine's node records.
#include "platform/audio.h"
#include "platform/engine/tap_ring.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tn::engine {

// Largest block rendered in one pass; larger device cycles are split.
constexpr uint32_t kMaxBlockFrames = 4096;
// Chunk used for a unit that reports no maximum frames to render.
constexpr uint32_t kFallbackUnitFrames = 512;

// Per-unit render state. Configuration fields are fixed at construction (main thread); the rest
// belongs to the render thread.
struct SourceState {
    SourceState(uint32_t unitChannels, uint32_t unitMaxFrames, double ratio);
    bool matches(uint32_t unitChannels, uint32_t unitMaxFrames, double ratio) const;

    uint32_t unitChannels;
    uint32_t unitMaxFrames; // as reported by the unit
    uint32_t chunk;         // frames per render call: min(unitMaxFrames, kMaxBlockFrames)
    double ratio;           // unit frames per device frame
    bool resample;
    uint32_t left = 0, right = 0; // unit channels feeding the two sides (mono: both 0)
    std::vector<float> unitBuffer;
    std::vector<float*> unitChannelPtrs;
    // Linear-interpolation resampler: window of unit samples per side, output of one block.
    uint32_t windowFrames = 0;
    std::vector<float> window;
    std::vector<float> resampled;

    // render thread
    uint32_t held = 0;   // unit samples in the window
    double frac = 0;     // read position relative to window[0], in unit frames
    double unitTime = 0; // sample time of the next unit frame
    bool unitTimeStarted = false;
};

struct SourceProgram {
    AudioUnit* unit = nullptr;
    SourceState* state = nullptr;
    // Gain factors from the top of the graph down to the unit (EQ linear gains, mixer volumes).
    std::vector<const std::atomic<float>*> factors;
    // Where the unit's audio goes: sink index and the first factor that applies there.
    struct Feed {
        uint32_t sink;
        uint32_t from;
    };
    std::vector<Feed> feeds;
    std::vector<float> gains; // render scratch: gains[k] = product of factors[k..]
};

struct SinkProgram {
    TapRing* ring = nullptr; // null: the main bus
    // render scratch, per block
    float* ptr[2] = {nullptr, nullptr};
    bool active = false;
    bool written = false;
};

struct Snapshot {
    double deviceRate = 48000;
    uint32_t blockFrames = kMaxBlockFrames;
    std::vector<SourceProgram> sources;
    std::vector<SinkProgram> sinks; // sinks[0] is the main bus
    struct Notify {
        RenderNotifyProc proc;
        void* context;
    };
    std::vector<Notify> notifies;
    std::vector<float> mainBus; // 2 x kMaxBlockFrames, for devices without exactly two channels
    std::vector<std::shared_ptr<const void>> keepAlive;

    // Render thread: renders one device cycle into outputs[0 .. channels).
    void render(const AudioTimeStamp& timeStamp, uint32_t frames, float* const* outputs, uint32_t channels);

private:
    bool pull(SourceProgram& source, const AudioTimeStamp& timeStamp, uint32_t frames, const float*& l,
              const float*& r);
    bool pullResampled(SourceProgram& source, const AudioTimeStamp& timeStamp, uint32_t frames,
                       const float*& l, const float*& r);
};

} // namespace tn::engine
