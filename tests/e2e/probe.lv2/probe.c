// Test probe: an instrument for end-to-end tests whose sound and cost are known exactly.
//
// While any key is held it outputs a constant 0.25 on both channels from the first frame of the
// block in which the note-on arrives, so the onset in the captured output marks the block that
// received the note. Control change 20 sets how long each block takes on purpose: value v spins
// (busy, like real work) for v % of the block's duration.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define PROBE_URI "http://vask.example.org/plugins/test-probe"

typedef struct {
    const LV2_Atom_Sequence* midi;
    float* out[2];
    LV2_URID midiEvent;
    double rate;
    int held;         // keys down
    double busyShare; // of each block's duration
} Probe;

static LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char* bundle,
                              const LV2_Feature* const* features) {
    (void)d;
    (void)bundle;
    const LV2_URID_Map* map = NULL;
    for (int i = 0; features && features[i]; ++i)
        if (!strcmp(features[i]->URI, LV2_URID__map))
            map = (const LV2_URID_Map*)features[i]->data;
    if (!map)
        return NULL;
    Probe* p = (Probe*)calloc(1, sizeof(Probe));
    if (!p)
        return NULL;
    p->midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    p->rate = rate;
    return p;
}

static void connect_port(LV2_Handle h, uint32_t port, void* data) {
    Probe* p = (Probe*)h;
    if (port == 0)
        p->midi = (const LV2_Atom_Sequence*)data;
    else if (port <= 2)
        p->out[port - 1] = (float*)data;
}

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void run(LV2_Handle h, uint32_t frames) {
    Probe* p = (Probe*)h;
    const double started = now();
    if (p->midi) {
        LV2_ATOM_SEQUENCE_FOREACH(p->midi, ev) {
            if (ev->body.type != p->midiEvent || ev->body.size < 2)
                continue;
            const uint8_t* m = (const uint8_t*)(ev + 1);
            const uint8_t type = m[0] & 0xF0;
            if (type == 0x90 && ev->body.size >= 3 && m[2] > 0)
                p->held++;
            else if ((type == 0x80 || type == 0x90) && p->held > 0)
                p->held--;
            else if (type == 0xB0 && ev->body.size >= 3 && m[1] == 20)
                p->busyShare = m[2] / 100.0;
        }
    }
    const float v = p->held > 0 ? 0.25f : 0.0f;
    for (uint32_t i = 0; i < frames; ++i)
        p->out[0][i] = p->out[1][i] = v;
    const double until = started + p->busyShare * frames / p->rate;
    while (now() < until) {
    }
}

static void cleanup(LV2_Handle h) {
    free(h);
}

static const LV2_Descriptor descriptor = {PROBE_URI, instantiate, connect_port, NULL,
                                          run,       NULL,        cleanup,      NULL};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : NULL;
}
