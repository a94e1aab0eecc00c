// Small LV2 plug-ins that exercise one host feature each, for the LV2 hosting tests.
//   #worker    schedules work for every note-on; the response sets its output level. Reads the
//              options and logs from run(). Its TTL declares a default state.
//   #position  records the time:Position objects and MIDI events it gets into output ports.
//   #mono      one audio output at a constant level.
//   #effect    an amplifier, not an instrument (never instantiated by the tests).
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define FIXTURES "http://vask.example.org/plugins/test-fixtures#"

typedef struct {
    LV2_URID_Map* map;
    LV2_Worker_Schedule* schedule;
    LV2_Log_Log* log;
    const LV2_Options_Option* options;
} Host;

static void scan_features(Host* host, const LV2_Feature* const* features) {
    memset(host, 0, sizeof(*host));
    for (int i = 0; features && features[i]; ++i) {
        if (!strcmp(features[i]->URI, LV2_URID__map))
            host->map = features[i]->data;
        else if (!strcmp(features[i]->URI, LV2_WORKER__schedule))
            host->schedule = features[i]->data;
        else if (!strcmp(features[i]->URI, LV2_LOG__log))
            host->log = features[i]->data;
        else if (!strcmp(features[i]->URI, LV2_OPTIONS__options))
            host->options = features[i]->data;
    }
}

static float option_value(const Host* host, const char* key) {
    const LV2_URID k = host->map->map(host->map->handle, key);
    const LV2_URID tInt = host->map->map(host->map->handle, LV2_ATOM__Int);
    const LV2_URID tFloat = host->map->map(host->map->handle, LV2_ATOM__Float);
    for (const LV2_Options_Option* o = host->options; o && o->key; ++o) {
        if (o->key != k)
            continue;
        if (o->type == tInt)
            return (float)*(const int32_t*)o->value;
        if (o->type == tFloat)
            return *(const float*)o->value;
    }
    return -1;
}

// --- #worker ---

typedef struct {
    Host host;
    LV2_URID midiEvent;
    const LV2_Atom_Sequence* midi;
    float* out[2];
    const float* level;
    float* maxBlock;
    float* rate;
    float dc;
    float maxBlockOption;
    float rateOption;
} WorkerFixture;

static LV2_Handle worker_instantiate(const LV2_Descriptor* d, double rate, const char* path,
                                     const LV2_Feature* const* features) {
    (void)d;
    (void)rate;
    (void)path;
    WorkerFixture* self = calloc(1, sizeof(WorkerFixture));
    scan_features(&self->host, features);
    if (!self->host.map || !self->host.schedule || !self->host.options) {
        free(self);
        return NULL;
    }
    self->midiEvent = self->host.map->map(self->host.map->handle, LV2_MIDI__MidiEvent);
    self->maxBlockOption = option_value(&self->host, LV2_BUF_SIZE__maxBlockLength);
    self->rateOption = option_value(&self->host, LV2_PARAMETERS__sampleRate);
    return self;
}

static void worker_connect(LV2_Handle h, uint32_t port, void* data) {
    WorkerFixture* self = h;
    switch (port) {
    case 0:
        self->midi = data;
        break;
    case 1:
        self->out[0] = data;
        break;
    case 2:
        self->out[1] = data;
        break;
    case 3:
        self->level = data;
        break;
    case 4:
        self->maxBlock = data;
        break;
    case 5:
        self->rate = data;
        break;
    }
}

static void worker_run(LV2_Handle h, uint32_t frames) {
    WorkerFixture* self = h;
    LV2_ATOM_SEQUENCE_FOREACH(self->midi, ev) {
        if (ev->body.type != self->midiEvent || ev->body.size < 3)
            continue;
        const uint8_t* msg = (const uint8_t*)(ev + 1);
        if ((msg[0] & 0xF0) != LV2_MIDI_MSG_NOTE_ON)
            continue;
        const uint8_t note = msg[1];
        if (self->host.log)
            self->host.log->printf(self->host.log->handle,
                                   self->host.map->map(self->host.map->handle, LV2_LOG__Note), "note %d\n",
                                   note);
        self->host.schedule->schedule_work(self->host.schedule->handle, 1, &note);
    }
    for (uint32_t i = 0; i < frames; ++i)
        self->out[0][i] = self->out[1][i] = self->dc * *self->level;
    *self->maxBlock = self->maxBlockOption;
    *self->rate = self->rateOption;
}

static LV2_Worker_Status worker_work(LV2_Handle h, LV2_Worker_Respond_Function respond,
                                     LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    (void)h;
    if (size != 1)
        return LV2_WORKER_ERR_UNKNOWN;
    const float level = *(const uint8_t*)data / 127.f;
    return respond(handle, sizeof(level), &level);
}

static LV2_Worker_Status worker_response(LV2_Handle h, uint32_t size, const void* data) {
    WorkerFixture* self = h;
    if (size == sizeof(float))
        self->dc = *(const float*)data;
    return LV2_WORKER_SUCCESS;
}

static const void* worker_extension(const char* uri) {
    static const LV2_Worker_Interface iface = {worker_work, worker_response, NULL};
    return strcmp(uri, LV2_WORKER__interface) ? NULL : &iface;
}

// --- #position ---

enum {
    POS_MIDI,
    POS_TIME,
    POS_OUT_L,
    POS_OUT_R,
    POS_COUNT,
    POS_BEAT,
    POS_BPM,
    POS_SPEED,
    POS_FRAME,
    POS_BAR,
    POS_BAR_BEAT,
    POS_BEAT_UNIT,
    POS_BEATS_PER_BAR,
    POS_ON_MIDI_PORT,
    POS_MIDI_EVENTS,
    POS_PORTS
};

typedef struct {
    Host host;
    LV2_URID midiEvent, object, position, bar, barBeat, beat, beatUnit, beatsPerBar, bpm, frame, speed;
    LV2_URID tFloat, tDouble, tInt, tLong;
    void* ports[POS_PORTS];
    float positions, midiPositions, midiEvents;
} PositionFixture;

static LV2_Handle position_instantiate(const LV2_Descriptor* d, double rate, const char* path,
                                       const LV2_Feature* const* features) {
    (void)d;
    (void)rate;
    (void)path;
    PositionFixture* self = calloc(1, sizeof(PositionFixture));
    scan_features(&self->host, features);
    if (!self->host.map) {
        free(self);
        return NULL;
    }
    LV2_URID_Map* m = self->host.map;
    self->midiEvent = m->map(m->handle, LV2_MIDI__MidiEvent);
    self->object = m->map(m->handle, LV2_ATOM__Object);
    self->position = m->map(m->handle, LV2_TIME__Position);
    self->bar = m->map(m->handle, LV2_TIME__bar);
    self->barBeat = m->map(m->handle, LV2_TIME__barBeat);
    self->beat = m->map(m->handle, LV2_TIME__beat);
    self->beatUnit = m->map(m->handle, LV2_TIME__beatUnit);
    self->beatsPerBar = m->map(m->handle, LV2_TIME__beatsPerBar);
    self->bpm = m->map(m->handle, LV2_TIME__beatsPerMinute);
    self->frame = m->map(m->handle, LV2_TIME__frame);
    self->speed = m->map(m->handle, LV2_TIME__speed);
    self->tFloat = m->map(m->handle, LV2_ATOM__Float);
    self->tDouble = m->map(m->handle, LV2_ATOM__Double);
    self->tInt = m->map(m->handle, LV2_ATOM__Int);
    self->tLong = m->map(m->handle, LV2_ATOM__Long);
    return self;
}

static void position_connect(LV2_Handle h, uint32_t port, void* data) {
    PositionFixture* self = h;
    if (port < POS_PORTS)
        self->ports[port] = data;
}

static float number(const PositionFixture* self, const LV2_Atom* a) {
    if (!a)
        return -1;
    if (a->type == self->tFloat)
        return ((const LV2_Atom_Float*)a)->body;
    if (a->type == self->tDouble)
        return (float)((const LV2_Atom_Double*)a)->body;
    if (a->type == self->tInt)
        return (float)((const LV2_Atom_Int*)a)->body;
    if (a->type == self->tLong)
        return (float)((const LV2_Atom_Long*)a)->body;
    return -2; // a value of an unexpected type
}

static void position_run(LV2_Handle h, uint32_t frames) {
    PositionFixture* self = h;
    float** p = (float**)self->ports;
    LV2_ATOM_SEQUENCE_FOREACH((const LV2_Atom_Sequence*)self->ports[POS_MIDI], ev) {
        if (ev->body.type == self->midiEvent)
            self->midiEvents += 1;
        else if (ev->body.type == self->object)
            self->midiPositions += 1;
    }
    LV2_ATOM_SEQUENCE_FOREACH((const LV2_Atom_Sequence*)self->ports[POS_TIME], ev) {
        if (ev->body.type != self->object)
            continue;
        const LV2_Atom_Object* obj = (const LV2_Atom_Object*)&ev->body;
        if (obj->body.otype != self->position)
            continue;
        const LV2_Atom *bar = NULL, *barBeat = NULL, *beat = NULL, *beatUnit = NULL, *beatsPerBar = NULL;
        const LV2_Atom *bpm = NULL, *frame = NULL, *speed = NULL;
        lv2_atom_object_get(obj, self->bar, &bar, self->barBeat, &barBeat, self->beat, &beat, self->beatUnit,
                            &beatUnit, self->beatsPerBar, &beatsPerBar, self->bpm, &bpm, self->frame, &frame,
                            self->speed, &speed, 0);
        self->positions += 1;
        *p[POS_BAR] = number(self, bar);
        *p[POS_BAR_BEAT] = number(self, barBeat);
        *p[POS_BEAT] = number(self, beat);
        *p[POS_BEAT_UNIT] = number(self, beatUnit);
        *p[POS_BEATS_PER_BAR] = number(self, beatsPerBar);
        *p[POS_BPM] = number(self, bpm);
        *p[POS_FRAME] = number(self, frame);
        *p[POS_SPEED] = number(self, speed);
    }
    *p[POS_COUNT] = self->positions;
    *p[POS_ON_MIDI_PORT] = self->midiPositions;
    *p[POS_MIDI_EVENTS] = self->midiEvents;
    memset(p[POS_OUT_L], 0, frames * sizeof(float));
    memset(p[POS_OUT_R], 0, frames * sizeof(float));
}

// --- #mono and #effect ---

typedef struct {
    float* ports[2];
} Simple;

static LV2_Handle simple_instantiate(const LV2_Descriptor* d, double rate, const char* path,
                                     const LV2_Feature* const* features) {
    (void)d;
    (void)rate;
    (void)path;
    (void)features;
    return calloc(1, sizeof(Simple));
}

static void simple_connect(LV2_Handle h, uint32_t port, void* data) {
    if (port < 2)
        ((Simple*)h)->ports[port] = data;
}

static void mono_run(LV2_Handle h, uint32_t frames) {
    Simple* self = h;
    for (uint32_t i = 0; i < frames; ++i)
        self->ports[1][i] = 0.25f;
}

static void effect_run(LV2_Handle h, uint32_t frames) {
    Simple* self = h;
    memcpy(self->ports[1], self->ports[0], frames * sizeof(float));
}

static void generic_cleanup(LV2_Handle h) {
    free(h);
}

static const void* no_extension(const char* uri) {
    (void)uri;
    return NULL;
}

static const LV2_Descriptor descriptors[] = {
    {FIXTURES "worker", worker_instantiate, worker_connect, NULL, worker_run, NULL, generic_cleanup,
     worker_extension},
    {FIXTURES "position", position_instantiate, position_connect, NULL, position_run, NULL, generic_cleanup,
     no_extension},
    {FIXTURES "mono", simple_instantiate, simple_connect, NULL, mono_run, NULL, generic_cleanup,
     no_extension},
    {FIXTURES "effect", simple_instantiate, simple_connect, NULL, effect_run, NULL, generic_cleanup,
     no_extension},
    {FIXTURES "missing-feature", simple_instantiate, simple_connect, NULL, mono_run, NULL, generic_cleanup,
     no_extension},
};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < sizeof(descriptors) / sizeof(descriptors[0]) ? &descriptors[index] : NULL;
}
