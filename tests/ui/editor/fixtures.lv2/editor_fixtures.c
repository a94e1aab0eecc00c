// Instruments whose UIs the editor windows must refuse: one whose X11 UI links a Qt 5 library,
// one whose only UI is a GTK 2 UI. The instrument itself plays a constant level on both
// outputs, set by its one control port.
#include <lv2/core/lv2.h>

#include <stdint.h>
#include <stdlib.h>

#define BASE "http://vask.example.org/plugins/editor-fixtures#"

typedef struct {
    float* out[2];
    const float* level;
} Fixture;

static LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char* bundle,
                              const LV2_Feature* const* f) {
    (void)d;
    (void)rate;
    (void)bundle;
    (void)f;
    return calloc(1, sizeof(Fixture));
}

static void connect_port(LV2_Handle h, uint32_t port, void* data) {
    Fixture* self = (Fixture*)h;
    if (port == 1 || port == 2)
        self->out[port - 1] = (float*)data;
    if (port == 3)
        self->level = (const float*)data;
}

static void run(LV2_Handle h, uint32_t frames) {
    Fixture* self = (Fixture*)h;
    const float level = self->level ? *self->level : 0.f;
    for (int c = 0; c < 2; ++c)
        if (self->out[c])
            for (uint32_t i = 0; i < frames; ++i)
                self->out[c][i] = level;
}

static void cleanup(LV2_Handle h) {
    free(h);
}

static const LV2_Descriptor qt5 = {BASE "qt5-ui", instantiate, connect_port, NULL, run, NULL, cleanup, NULL};
static const LV2_Descriptor gtk = {BASE "gtk-ui", instantiate, connect_port, NULL, run, NULL, cleanup, NULL};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &qt5 : index == 1 ? &gtk : NULL;
}
