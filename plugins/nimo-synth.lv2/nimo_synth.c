// Nimo Synth: the instrument bundled with Vask Tembra Nimo.
//
// 24 voices of one oscillator (sine, saw, square, triangle) through a linear ADSR envelope,
// velocity-scaled, with pitch bend, sustain pedal (CC64), all notes off (CC123), all sound off
// (CC120) and master fine tuning (universal real-time SysEx F0 7F dd 04 03 ll mm F7). The
// tuning is not a port: it is the plug-in's own property, saved and restored through
// state:interface. The arpeggiator plays the held notes upwards in 1/8 notes; while the host's
// transport rolls (time:Position with a speed) its steps fall on the host's beat grid, otherwise
// it runs free at the last tempo the host gave (120 BPM when none).
//
// Threads: run() is the audio thread and never allocates, locks or does I/O; save() and
// restore() run on the host's main thread and never concurrently with run().
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define NIMO_URI "http://vask.example.org/plugins/nimo-synth"
#define NIMO__tuning NIMO_URI "#tuning"

enum {
    PORT_CONTROL = 0,
    PORT_OUT_L = 1,
    PORT_OUT_R = 2,
    PORT_WAVEFORM = 3,
    PORT_ATTACK = 4,
    PORT_DECAY = 5,
    PORT_SUSTAIN = 6,
    PORT_RELEASE = 7,
    PORT_GAIN = 8,
    PORT_ARPEGGIATOR = 9,
    PORT_BEND_RANGE = 10,
    PORT_COUNT
};

enum { WAVE_SINE = 0, WAVE_SAW = 1, WAVE_SQUARE = 2, WAVE_TRIANGLE = 3 };

#define VOICE_COUNT 24
// Peak level of one voice at full velocity and 0 dB gain, leaving headroom for chords.
#define VOICE_LEVEL 0.3f
// The arpeggiator's step in beats (quarter notes): 1/8 notes.
#define ARP_STEP 0.5
// Share of a step during which an arpeggiated note is held.
#define ARP_GATE 0.5
// Tuning range of the master fine tuning message, in cents either way.
#define TUNING_RANGE_CENTS 100.0f

typedef enum { ENV_OFF, ENV_ATTACK, ENV_DECAY, ENV_SUSTAIN, ENV_RELEASE } EnvStage;

typedef struct {
    EnvStage stage;
    uint8_t note;
    bool keyDown;   // the key (or the arpeggiator's gate) still holds the note
    bool sustained; // released while the pedal was down
    float velocityGain;
    float env;
    float releaseStep; // envelope decrement per frame during release
    double phase;      // 0..1
    double phaseStep;  // cycles per frame
    uint32_t age;      // start order, for stealing the oldest voice
} Voice;

typedef struct {
    LV2_URID atom_Blank;
    LV2_URID atom_Object;
    LV2_URID atom_Float;
    LV2_URID atom_Double;
    LV2_URID atom_Int;
    LV2_URID atom_Long;
    LV2_URID midi_MidiEvent;
    LV2_URID time_Position;
    LV2_URID time_beat;
    LV2_URID time_barBeat;
    LV2_URID time_beatsPerMinute;
    LV2_URID time_speed;
    LV2_URID nimo_tuning;
} Uris;

typedef struct {
    const LV2_Atom_Sequence* control;
    float* out[2];
    const float* waveform;
    const float* attack;
    const float* decay;
    const float* sustain;
    const float* release;
    const float* gain;
    const float* arpeggiator;
    const float* bendRange;

    Uris uris;
    double rate;

    Voice voices[VOICE_COUNT];
    uint32_t nextAge;

    bool sustainPedal;
    float bend;        // -1..1
    float tuningCents; // the state:interface property

    // Keys held (or sustained) for the arpeggiator, with their velocities.
    bool keyDown[128];
    bool keySustained[128];
    uint8_t keyVelocity[128];

    // Host time line, extrapolated between time:Position objects.
    double tempo; // BPM
    double speed; // 0 stopped, 1 rolling
    double beat;  // beat position at the current frame while rolling
    bool rolling;

    // Arpeggiator.
    bool arpOn;
    bool arpRunning;
    double arpBeat;     // the arpeggiator's clock (host beat while rolling, free otherwise)
    double arpNextStep; // clock value of the next step
    double arpGateEnd;  // clock value at which the sounding step is released
    int arpNote;        // note sounding for the current step, -1 when none
    int arpLastNote;    // last note played, -1 before the first step
} Nimo;

static float clampf(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

static void map_uris(Uris* u, LV2_URID_Map* map) {
    u->atom_Blank = map->map(map->handle, LV2_ATOM__Blank);
    u->atom_Object = map->map(map->handle, LV2_ATOM__Object);
    u->atom_Float = map->map(map->handle, LV2_ATOM__Float);
    u->atom_Double = map->map(map->handle, LV2_ATOM__Double);
    u->atom_Int = map->map(map->handle, LV2_ATOM__Int);
    u->atom_Long = map->map(map->handle, LV2_ATOM__Long);
    u->midi_MidiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    u->time_Position = map->map(map->handle, LV2_TIME__Position);
    u->time_beat = map->map(map->handle, LV2_TIME__beat);
    u->time_barBeat = map->map(map->handle, LV2_TIME__barBeat);
    u->time_beatsPerMinute = map->map(map->handle, LV2_TIME__beatsPerMinute);
    u->time_speed = map->map(map->handle, LV2_TIME__speed);
    u->nimo_tuning = map->map(map->handle, NIMO__tuning);
}

static LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle_path,
                              const LV2_Feature* const* features) {
    (void)descriptor;
    (void)bundle_path;
    LV2_URID_Map* map = NULL;
    for (int i = 0; features && features[i]; ++i)
        if (!strcmp(features[i]->URI, LV2_URID__map))
            map = (LV2_URID_Map*)features[i]->data;
    if (!map || rate <= 0)
        return NULL;

    Nimo* self = (Nimo*)calloc(1, sizeof(Nimo));
    if (!self)
        return NULL;
    map_uris(&self->uris, map);
    self->rate = rate;
    self->tempo = 120;
    self->arpNote = -1;
    self->arpLastNote = -1;
    return (LV2_Handle)self;
}

static void connect_port(LV2_Handle instance, uint32_t port, void* data) {
    Nimo* self = (Nimo*)instance;
    switch (port) {
    case PORT_CONTROL:
        self->control = (const LV2_Atom_Sequence*)data;
        break;
    case PORT_OUT_L:
        self->out[0] = (float*)data;
        break;
    case PORT_OUT_R:
        self->out[1] = (float*)data;
        break;
    case PORT_WAVEFORM:
        self->waveform = (const float*)data;
        break;
    case PORT_ATTACK:
        self->attack = (const float*)data;
        break;
    case PORT_DECAY:
        self->decay = (const float*)data;
        break;
    case PORT_SUSTAIN:
        self->sustain = (const float*)data;
        break;
    case PORT_RELEASE:
        self->release = (const float*)data;
        break;
    case PORT_GAIN:
        self->gain = (const float*)data;
        break;
    case PORT_ARPEGGIATOR:
        self->arpeggiator = (const float*)data;
        break;
    case PORT_BEND_RANGE:
        self->bendRange = (const float*)data;
        break;
    default:
        break;
    }
}

static void activate(LV2_Handle instance) {
    Nimo* self = (Nimo*)instance;
    memset(self->voices, 0, sizeof(self->voices));
    memset(self->keyDown, 0, sizeof(self->keyDown));
    memset(self->keySustained, 0, sizeof(self->keySustained));
    self->sustainPedal = false;
    self->bend = 0;
    self->arpRunning = false;
    self->arpNote = -1;
    self->arpLastNote = -1;
}

// --- voices ---

static double note_frequency(const Nimo* self, int note) {
    const float range = self->bendRange ? clampf(*self->bendRange, 0, 24) : 2;
    const double semis = note - 69 + self->bend * range + self->tuningCents / 100.0;
    return 440.0 * pow(2.0, semis / 12.0);
}

static void update_pitches(Nimo* self) {
    for (int i = 0; i < VOICE_COUNT; ++i) {
        Voice* v = &self->voices[i];
        if (v->stage != ENV_OFF)
            v->phaseStep = note_frequency(self, v->note) / self->rate;
    }
}

static float seconds_to_frames(const Nimo* self, const float* port, float fallback) {
    const float s = port ? clampf(*port, 0.001f, 10.f) : fallback;
    return (float)(s * self->rate);
}

static void voice_release(Nimo* self, Voice* v) {
    if (v->stage == ENV_OFF || v->stage == ENV_RELEASE)
        return;
    v->keyDown = false;
    v->sustained = false;
    v->stage = ENV_RELEASE;
    v->releaseStep = v->env / seconds_to_frames(self, self->release, 0.3f);
}

static Voice* voice_for_note_on(Nimo* self, uint8_t note) {
    // The same note again takes its own voice over, so a key never stacks voices.
    for (int i = 0; i < VOICE_COUNT; ++i)
        if (self->voices[i].stage != ENV_OFF && self->voices[i].note == note)
            return &self->voices[i];
    for (int i = 0; i < VOICE_COUNT; ++i)
        if (self->voices[i].stage == ENV_OFF)
            return &self->voices[i];
    // Steal the oldest voice, preferring one that is already releasing.
    Voice* oldest = NULL;
    for (int pass = 0; pass < 2 && !oldest; ++pass)
        for (int i = 0; i < VOICE_COUNT; ++i) {
            Voice* v = &self->voices[i];
            if (pass == 0 && v->stage != ENV_RELEASE)
                continue;
            if (!oldest || self->nextAge - v->age > self->nextAge - oldest->age)
                oldest = v;
        }
    return oldest;
}

static void voice_start(Nimo* self, uint8_t note, uint8_t velocity) {
    Voice* v = voice_for_note_on(self, note);
    const bool retrigger = v->stage != ENV_OFF && v->note == note;
    v->note = note;
    v->keyDown = true;
    v->sustained = false;
    v->velocityGain = VOICE_LEVEL * (float)velocity / 127.f;
    v->stage = ENV_ATTACK;
    if (!retrigger) {
        v->env = 0;
        v->phase = 0;
    }
    v->phaseStep = note_frequency(self, note) / self->rate;
    v->age = self->nextAge++;
}

static void voice_note_off(Nimo* self, uint8_t note) {
    for (int i = 0; i < VOICE_COUNT; ++i) {
        Voice* v = &self->voices[i];
        if (v->stage == ENV_OFF || v->stage == ENV_RELEASE || v->note != note || !v->keyDown)
            continue;
        if (self->sustainPedal) {
            v->keyDown = false;
            v->sustained = true;
        } else {
            voice_release(self, v);
        }
    }
}

static void release_all(Nimo* self) {
    for (int i = 0; i < VOICE_COUNT; ++i)
        voice_release(self, &self->voices[i]);
}

// --- arpeggiator ---

static bool arp_has_keys(const Nimo* self) {
    for (int n = 0; n < 128; ++n)
        if (self->keyDown[n] || self->keySustained[n])
            return true;
    return false;
}

// The next held note above the last one played, wrapping to the lowest.
static int arp_pick_note(const Nimo* self) {
    for (int n = self->arpLastNote + 1; n < 128; ++n)
        if (self->keyDown[n] || self->keySustained[n])
            return n;
    for (int n = 0; n < 128; ++n)
        if (self->keyDown[n] || self->keySustained[n])
            return n;
    return -1;
}

static void arp_gate_off(Nimo* self) {
    if (self->arpNote < 0)
        return;
    for (int i = 0; i < VOICE_COUNT; ++i) {
        Voice* v = &self->voices[i];
        if (v->note == self->arpNote && v->keyDown)
            voice_release(self, v);
    }
    self->arpNote = -1;
}

static void arp_stop(Nimo* self) {
    arp_gate_off(self);
    self->arpRunning = false;
    self->arpLastNote = -1;
}

// Aligns the next step with the host's 1/8 grid (rolling) or starts the free clock now.
static void arp_align(Nimo* self) {
    if (self->rolling) {
        self->arpBeat = self->beat;
        self->arpNextStep = ceil(self->beat / ARP_STEP - 1e-9) * ARP_STEP;
    } else {
        self->arpBeat = 0;
        self->arpNextStep = 0;
    }
}

static void arp_start_if_needed(Nimo* self) {
    if (!self->arpOn || self->arpRunning || !arp_has_keys(self))
        return;
    self->arpRunning = true;
    self->arpLastNote = -1;
    arp_align(self);
}

static void arp_step(Nimo* self) {
    arp_gate_off(self);
    const int note = arp_pick_note(self);
    if (note < 0) {
        arp_stop(self);
        return;
    }
    voice_start(self, (uint8_t)note, self->keyVelocity[note]);
    self->arpNote = note;
    self->arpLastNote = note;
    self->arpGateEnd = self->arpNextStep + ARP_STEP * ARP_GATE;
    self->arpNextStep += ARP_STEP;
}

static double beats_per_frame(const Nimo* self) {
    const double speed = self->rolling ? self->speed : 1.0;
    return self->tempo / 60.0 / self->rate * speed;
}

// Frames from now until the arpeggiator's clock reaches `target`; 0 when it is due.
static uint32_t frames_until(const Nimo* self, double target, uint32_t limit) {
    const double bpf = beats_per_frame(self);
    if (bpf <= 0)
        return limit;
    const double frames = ceil((target - self->arpBeat) / bpf - 1e-6);
    if (frames <= 0)
        return 0;
    return frames >= limit ? limit : (uint32_t)frames;
}

// --- events ---

static void handle_midi(Nimo* self, const uint8_t* msg, uint32_t size) {
    if (size == 0)
        return;
    if (msg[0] == 0xF0) {
        // Universal real-time master fine tuning: F0 7F <device> 04 03 <lsb> <msb> F7.
        if (size >= 8 && msg[1] == 0x7F && msg[3] == 0x04 && msg[4] == 0x03) {
            const int value = (msg[5] & 0x7F) | ((msg[6] & 0x7F) << 7);
            self->tuningCents = (float)(value - 8192) * TUNING_RANGE_CENTS / 8192.f;
            update_pitches(self);
        }
        return;
    }
    if (size < 2)
        return;
    const uint8_t status = msg[0] & 0xF0;
    const uint8_t d1 = msg[1] & 0x7F;
    const uint8_t d2 = size > 2 ? (msg[2] & 0x7F) : 0;
    switch (status) {
    case LV2_MIDI_MSG_NOTE_ON:
        if (size < 3)
            return;
        if (d2 == 0) {
            handle_midi(self, (const uint8_t[]){LV2_MIDI_MSG_NOTE_OFF, d1, 0}, 3);
            return;
        }
        if (self->arpOn) {
            self->keyDown[d1] = true;
            self->keySustained[d1] = false;
            self->keyVelocity[d1] = d2;
            arp_start_if_needed(self);
        } else {
            voice_start(self, d1, d2);
        }
        break;
    case LV2_MIDI_MSG_NOTE_OFF:
        if (self->arpOn) {
            if (self->keyDown[d1] && self->sustainPedal)
                self->keySustained[d1] = true;
            self->keyDown[d1] = false;
        } else {
            voice_note_off(self, d1);
        }
        break;
    case LV2_MIDI_MSG_CONTROLLER:
        if (size < 3)
            return;
        if (d1 == LV2_MIDI_CTL_SUSTAIN) {
            const bool down = d2 >= 64;
            if (self->sustainPedal && !down) {
                for (int i = 0; i < VOICE_COUNT; ++i)
                    if (self->voices[i].sustained)
                        voice_release(self, &self->voices[i]);
                memset(self->keySustained, 0, sizeof(self->keySustained));
            }
            self->sustainPedal = down;
        } else if (d1 == LV2_MIDI_CTL_ALL_NOTES_OFF) {
            memset(self->keyDown, 0, sizeof(self->keyDown));
            memset(self->keySustained, 0, sizeof(self->keySustained));
            arp_stop(self);
            release_all(self);
        } else if (d1 == LV2_MIDI_CTL_ALL_SOUNDS_OFF) {
            memset(self->keyDown, 0, sizeof(self->keyDown));
            memset(self->keySustained, 0, sizeof(self->keySustained));
            arp_stop(self);
            for (int i = 0; i < VOICE_COUNT; ++i)
                self->voices[i].stage = ENV_OFF;
        }
        break;
    case LV2_MIDI_MSG_BENDER:
        if (size < 3)
            return;
        self->bend = (float)(((d2 << 7) | d1) - 8192) / 8192.f;
        update_pitches(self);
        break;
    default:
        break;
    }
}

static bool atom_number(const Uris* u, const LV2_Atom* a, double* out) {
    if (!a)
        return false;
    if (a->type == u->atom_Float)
        *out = ((const LV2_Atom_Float*)a)->body;
    else if (a->type == u->atom_Double)
        *out = ((const LV2_Atom_Double*)a)->body;
    else if (a->type == u->atom_Int)
        *out = ((const LV2_Atom_Int*)a)->body;
    else if (a->type == u->atom_Long)
        *out = (double)((const LV2_Atom_Long*)a)->body;
    else
        return false;
    return true;
}

static void handle_position(Nimo* self, const LV2_Atom_Object* obj) {
    const Uris* u = &self->uris;
    const LV2_Atom* beat = NULL;
    const LV2_Atom* bpm = NULL;
    const LV2_Atom* speed = NULL;
    lv2_atom_object_get(obj, u->time_beat, &beat, u->time_beatsPerMinute, &bpm, u->time_speed, &speed, 0);
    double v;
    if (atom_number(u, bpm, &v) && v > 0)
        self->tempo = v;
    if (atom_number(u, speed, &v))
        self->speed = v;
    const bool wasRolling = self->rolling;
    self->rolling = self->speed != 0;
    if (atom_number(u, beat, &v))
        self->beat = v;
    if (!self->arpRunning || !self->rolling)
        return;
    // Start or relocation: the sounding step is cut and the next one goes onto the host's grid.
    if (!wasRolling || fabs(self->beat - self->arpBeat) > 1e-6) {
        arp_gate_off(self);
        self->arpBeat = self->beat;
        self->arpNextStep = ceil(self->beat / ARP_STEP - 1e-9) * ARP_STEP;
    }
}

// --- audio ---

static float poly_blep(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return (float)(t + t - t * t - 1.0);
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return (float)(t * t + t + t + 1.0);
    }
    return 0.f;
}

static float oscillator(int waveform, double t, double dt) {
    switch (waveform) {
    case WAVE_SINE:
        return (float)sin(2.0 * M_PI * t);
    case WAVE_SQUARE: {
        double t2 = t + 0.5;
        if (t2 >= 1.0)
            t2 -= 1.0;
        return (t < 0.5 ? 1.f : -1.f) + poly_blep(t, dt) - poly_blep(t2, dt);
    }
    case WAVE_TRIANGLE:
        return (float)(4.0 * fabs(t - 0.5) - 1.0);
    case WAVE_SAW:
    default:
        return (float)(2.0 * t - 1.0) - poly_blep(t, dt);
    }
}

static void render(Nimo* self, uint32_t from, uint32_t to) {
    if (from >= to)
        return;
    const int waveform = self->waveform ? (int)clampf(*self->waveform, 0, 3) : WAVE_SAW;
    const float attackStep = 1.f / seconds_to_frames(self, self->attack, 0.005f);
    const float sustain = self->sustain ? clampf(*self->sustain, 0, 1) : 0.8f;
    const float decayStep = (1.f - sustain) / seconds_to_frames(self, self->decay, 0.2f);
    const float gainDb = self->gain ? clampf(*self->gain, -60, 6) : 0;
    const float gain = gainDb <= -60 ? 0.f : powf(10.f, gainDb / 20.f);
    float* left = self->out[0];
    float* right = self->out[1];

    for (uint32_t f = from; f < to; ++f) {
        left[f] = 0;
    }
    for (int i = 0; i < VOICE_COUNT; ++i) {
        Voice* v = &self->voices[i];
        for (uint32_t f = from; f < to && v->stage != ENV_OFF; ++f) {
            switch (v->stage) {
            case ENV_ATTACK:
                v->env += attackStep;
                if (v->env >= 1.f) {
                    v->env = 1.f;
                    v->stage = ENV_DECAY;
                }
                break;
            case ENV_DECAY:
                v->env -= decayStep;
                if (v->env <= sustain) {
                    v->env = sustain;
                    v->stage = ENV_SUSTAIN;
                }
                break;
            case ENV_SUSTAIN:
                v->env = sustain;
                break;
            case ENV_RELEASE:
                v->env -= v->releaseStep;
                if (v->env <= 0.f) {
                    v->env = 0.f;
                    v->stage = ENV_OFF;
                }
                break;
            case ENV_OFF:
                break;
            }
            left[f] += oscillator(waveform, v->phase, v->phaseStep) * v->env * v->velocityGain;
            v->phase += v->phaseStep;
            if (v->phase >= 1.0)
                v->phase -= 1.0;
        }
    }
    for (uint32_t f = from; f < to; ++f) {
        left[f] *= gain;
        right[f] = left[f];
    }
}

static bool is_due(const Nimo* self, double target) {
    return frames_until(self, target, 1) == 0;
}

// Renders [from, to), running the arpeggiator's steps and gates at their exact frames.
static void render_span(Nimo* self, uint32_t from, uint32_t to) {
    while (from < to) {
        uint32_t n = to - from;
        if (self->arpRunning) {
            if (self->arpNote >= 0 && is_due(self, self->arpGateEnd))
                arp_gate_off(self);
            if (is_due(self, self->arpNextStep))
                arp_step(self);
        }
        if (self->arpRunning) {
            n = frames_until(self, self->arpNextStep, n);
            if (self->arpNote >= 0) {
                const uint32_t gate = frames_until(self, self->arpGateEnd, n);
                if (gate < n)
                    n = gate;
            }
            if (n == 0)
                n = 1;
        }
        render(self, from, from + n);
        const double advance = beats_per_frame(self) * n;
        self->arpBeat += advance;
        if (self->rolling)
            self->beat += advance;
        from += n;
    }
}

static void run(LV2_Handle instance, uint32_t frames) {
    Nimo* self = (Nimo*)instance;
    const Uris* u = &self->uris;
    if (!self->out[0] || !self->out[1])
        return;

    const bool arpOn = self->arpeggiator && *self->arpeggiator > 0.5f;
    if (arpOn != self->arpOn) {
        // Switching over: notes held so far are handed to the other mode silently.
        if (!arpOn)
            arp_stop(self);
        else
            release_all(self);
        memset(self->keyDown, 0, sizeof(self->keyDown));
        memset(self->keySustained, 0, sizeof(self->keySustained));
        self->arpOn = arpOn;
    }

    uint32_t pos = 0;
    if (self->control) {
        LV2_ATOM_SEQUENCE_FOREACH(self->control, ev) {
            const uint32_t at = ev->time.frames < frames ? (uint32_t)ev->time.frames : frames;
            render_span(self, pos, at);
            pos = at;
            if (ev->body.type == u->midi_MidiEvent) {
                handle_midi(self, (const uint8_t*)LV2_ATOM_BODY_CONST(&ev->body), ev->body.size);
            } else if (ev->body.type == u->atom_Object || ev->body.type == u->atom_Blank) {
                const LV2_Atom_Object* obj = (const LV2_Atom_Object*)&ev->body;
                if (obj->body.otype == u->time_Position)
                    handle_position(self, obj);
            }
        }
    }
    render_span(self, pos, frames);
    if (self->arpRunning && !arp_has_keys(self) && self->arpNote < 0)
        arp_stop(self);
}

static void deactivate(LV2_Handle instance) {
    (void)instance;
}

static void cleanup(LV2_Handle instance) {
    free(instance);
}

// --- state ---

static LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                             uint32_t flags, const LV2_Feature* const* features) {
    (void)flags;
    (void)features;
    Nimo* self = (Nimo*)instance;
    return store(handle, self->uris.nimo_tuning, &self->tuningCents, sizeof(float), self->uris.atom_Float,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

static LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                                LV2_State_Handle handle, uint32_t flags, const LV2_Feature* const* features) {
    (void)flags;
    (void)features;
    Nimo* self = (Nimo*)instance;
    size_t size = 0;
    uint32_t type = 0;
    uint32_t valueFlags = 0;
    const void* value = retrieve(handle, self->uris.nimo_tuning, &size, &type, &valueFlags);
    float cents = 0;
    if (value && type == self->uris.atom_Float && size == sizeof(float))
        cents = *(const float*)value;
    // A missing or malformed value is the default tuning, not an error.
    self->tuningCents = isfinite(cents) ? clampf(cents, -TUNING_RANGE_CENTS, TUNING_RANGE_CENTS) : 0.f;
    update_pitches(self);
    return LV2_STATE_SUCCESS;
}

static const void* extension_data(const char* uri) {
    static const LV2_State_Interface state = {save, restore};
    if (!strcmp(uri, LV2_STATE__interface))
        return &state;
    return NULL;
}

static const LV2_Descriptor descriptor = {NIMO_URI, instantiate, connect_port, activate,
                                          run,      deactivate,  cleanup,      extension_data};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : NULL;
}
