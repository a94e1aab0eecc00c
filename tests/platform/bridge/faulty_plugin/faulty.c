// Test instruments that misbehave on purpose, for the out-of-process bridge tests. None of them
// loads in the host's own process: each refuses to instantiate unless the bridge helper's
// environment marker is set, so the host must retry out of process. Inside the helper:
//  - out-of-process-only plays a 440 Hz sine at 0.25 on both outputs;
//  - crash plays the same for `after` cycles, then raises SIGSEGV in run();
//  - hang plays the same for `after` cycles, then never returns from run();
//  - refuse does not instantiate anywhere.
#include <lv2/core/lv2.h>

#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define FAULTY_URI "http://vask.example.org/plugins/test-faulty#"

enum Behaviour { PLAY, CRASH, HANG };
enum Port { MIDI_IN = 0, OUT_L = 1, OUT_R = 2, AFTER = 3 };

typedef struct {
    enum Behaviour behaviour;
    double rate;
    double phase;
    uint64_t cycles;
    float* out[2];
    const float* after;
} Faulty;

static LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                              const LV2_Feature* const* features) {
    (void)bundle;
    (void)features;
    const char* kind = descriptor->URI + strlen(FAULTY_URI);
    if (!getenv("TEMBRA_NIMO_BRIDGE") || !strcmp(kind, "refuse")) return NULL;
    Faulty* self = (Faulty*)calloc(1, sizeof(Faulty));
    if (!self) return NULL;
    self->behaviour = !strcmp(kind, "crash") ? CRASH : !strcmp(kind, "hang") ? HANG : PLAY;
    self->rate = rate;
    return self;
}

static void connect_port(LV2_Handle instance, uint32_t port, void* data) {
    Faulty* self = (Faulty*)instance;
    if (port == OUT_L) self->out[0] = (float*)data;
    else if (port == OUT_R) self->out[1] = (float*)data;
    else if (port == AFTER) self->after = (const float*)data;
}

static void run(LV2_Handle instance, uint32_t frames) {
    Faulty* self = (Faulty*)instance;
    const uint64_t after = self->after ? (uint64_t)*self->after : 8;
    if (self->behaviour != PLAY && self->cycles >= after) {
        if (self->behaviour == CRASH) raise(SIGSEGV);
        for (;;) sleep(1);
    }
    ++self->cycles;
    const double step = 2.0 * M_PI * 440.0 / self->rate;
    for (uint32_t i = 0; i < frames; ++i) {
        const float v = (float)(0.25 * sin(self->phase));
        self->phase += step;
        if (self->out[0]) self->out[0][i] = v;
        if (self->out[1]) self->out[1][i] = v;
    }
    self->phase = fmod(self->phase, 2.0 * M_PI);
}

static void cleanup(LV2_Handle instance) { free(instance); }

static const LV2_Descriptor descriptors[] = {
    {FAULTY_URI "out-of-process-only", instantiate, connect_port, NULL, run, NULL, cleanup, NULL},
    {FAULTY_URI "crash", instantiate, connect_port, NULL, run, NULL, cleanup, NULL},
    {FAULTY_URI "hang", instantiate, connect_port, NULL, run, NULL, cleanup, NULL},
    {FAULTY_URI "refuse", instantiate, connect_port, NULL, run, NULL, cleanup, NULL},
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < sizeof descriptors / sizeof descriptors[0] ? &descriptors[index] : NULL;
}
