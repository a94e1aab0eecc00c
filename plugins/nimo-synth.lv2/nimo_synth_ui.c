// Nimo Synth's own editor: a small plain-Xlib window embedded in the host's window (ui:parent).
// It shows the waveform, the gain, the arpeggiator switch and, behind "More", the envelope; it
// writes what the user clicks to the plug-in's control ports and follows the port events the
// host sends. "More" and "Less" grow and shrink the window and tell the host (ui:resize).
//
// Threads: everything runs on the host's UI thread; the host calls idle() about 30 times a
// second, which handles the window's events on the UI's own display connection.
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NIMO_URI "http://vask.example.org/plugins/nimo-synth"
#define NIMO_UI_URI NIMO_URI "#ui"

enum { PORT_WAVEFORM = 3, PORT_ATTACK, PORT_DECAY, PORT_SUSTAIN, PORT_RELEASE, PORT_GAIN, PORT_ARPEGGIATOR };

// Layout in pixels.
enum {
    WIDTH = 360,
    HEIGHT = 160,
    EXPANDED_HEIGHT = 280,
    MARGIN = 12,
    WAVE_Y = 34,
    WAVE_H = 26,
    GAIN_Y = 86,
    BAR_H = 16,
    ARP_Y = 120,
    BUTTON_X = 268,
    BUTTON_W = 80,
    BUTTON_H = 24,
    ENVELOPE_Y = 168,
    ENVELOPE_STEP = 26,
    BAR_X = 84,
    BAR_W = WIDTH - BAR_X - MARGIN,
};

static const char* const waveNames[4] = {"Sine", "Saw", "Square", "Triangle"};

typedef struct {
    Display* display;
    Window window;
    GC gc;
    bool trueColor;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* resize;
    bool expanded;
    bool dirty;
    float waveform, gain, arpeggiator;
    float envelope[4]; // attack, decay, sustain, release
} NimoUI;

static const float envelopeMin[4] = {0.001f, 0.001f, 0.f, 0.001f};
static const float envelopeMax[4] = {5.f, 5.f, 1.f, 10.f};
static const bool envelopeLog[4] = {true, true, false, true};
static const char* const envelopeNames[4] = {"Attack", "Decay", "Sustain", "Release"};

static unsigned long colour(const NimoUI* ui, unsigned long rgb) {
    if (ui->trueColor) return rgb;
    const int screen = DefaultScreen(ui->display);
    return (rgb & 0xFFFFFF) > 0x7F7F7F ? WhitePixel(ui->display, screen) : BlackPixel(ui->display, screen);
}

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Position 0..1 on a bar <-> value, linear or logarithmic.
static float barToValue(float t, float lo, float hi, bool logarithmic) {
    t = clampf(t, 0.f, 1.f);
    return logarithmic ? lo * powf(hi / lo, t) : lo + t * (hi - lo);
}
static float valueToBar(float v, float lo, float hi, bool logarithmic) {
    v = clampf(v, lo, hi);
    return logarithmic ? logf(v / lo) / logf(hi / lo) : (v - lo) / (hi - lo);
}

static int height(const NimoUI* ui) { return ui->expanded ? EXPANDED_HEIGHT : HEIGHT; }

static void text(NimoUI* ui, int x, int y, unsigned long rgb, const char* s) {
    XSetForeground(ui->display, ui->gc, colour(ui, rgb));
    XDrawString(ui->display, ui->window, ui->gc, x, y, s, (int)strlen(s));
}

static void box(NimoUI* ui, int x, int y, int w, int h, unsigned long rgb, bool filled) {
    XSetForeground(ui->display, ui->gc, colour(ui, rgb));
    if (filled)
        XFillRectangle(ui->display, ui->window, ui->gc, x, y, (unsigned)w, (unsigned)h);
    else
        XDrawRectangle(ui->display, ui->window, ui->gc, x, y, (unsigned)w - 1, (unsigned)h - 1);
}

static void bar(NimoUI* ui, int y, const char* label, float t, const char* value) {
    text(ui, MARGIN, y + 12, 0xD0D4DC, label);
    box(ui, BAR_X, y, BAR_W, BAR_H, 0x2A2F3A, true);
    box(ui, BAR_X, y, (int)(t * BAR_W + 0.5f), BAR_H, 0x4C9BE8, true);
    box(ui, BAR_X, y, BAR_W, BAR_H, 0x5A6172, false);
    text(ui, BAR_X + 6, y + 12, 0xFFFFFF, value);
}

static void draw(NimoUI* ui) {
    char s[64];
    box(ui, 0, 0, WIDTH, height(ui), 0x1B1E25, true);
    text(ui, MARGIN, 20, 0xFFFFFF, "Nimo Synth");

    const int waveW = (WIDTH - 2 * MARGIN - 3 * 6) / 4;
    const int selected = (int)lrintf(ui->waveform);
    for (int i = 0; i < 4; ++i) {
        const int x = MARGIN + i * (waveW + 6);
        box(ui, x, WAVE_Y, waveW, WAVE_H, i == selected ? 0x4C9BE8 : 0x2A2F3A, true);
        box(ui, x, WAVE_Y, waveW, WAVE_H, 0x5A6172, false);
        text(ui, x + 8, WAVE_Y + 17, 0xFFFFFF, waveNames[i]);
    }

    snprintf(s, sizeof s, "%.1f dB", ui->gain);
    bar(ui, GAIN_Y, "Gain", valueToBar(ui->gain, -60.f, 6.f, false), s);

    box(ui, MARGIN, ARP_Y, 20, 20, ui->arpeggiator >= 0.5f ? 0x4C9BE8 : 0x2A2F3A, true);
    box(ui, MARGIN, ARP_Y, 20, 20, 0x5A6172, false);
    text(ui, MARGIN + 28, ARP_Y + 15, 0xD0D4DC, "Arpeggiator");

    box(ui, BUTTON_X, ARP_Y, BUTTON_W, BUTTON_H, 0x3A4050, true);
    box(ui, BUTTON_X, ARP_Y, BUTTON_W, BUTTON_H, 0x5A6172, false);
    text(ui, BUTTON_X + 22, ARP_Y + 16, 0xFFFFFF, ui->expanded ? "Less" : "More");

    if (ui->expanded) {
        for (int i = 0; i < 4; ++i) {
            if (i == 2)
                snprintf(s, sizeof s, "%.2f", ui->envelope[i]);
            else
                snprintf(s, sizeof s, "%.3f s", ui->envelope[i]);
            bar(ui, ENVELOPE_Y + i * ENVELOPE_STEP, envelopeNames[i],
                valueToBar(ui->envelope[i], envelopeMin[i], envelopeMax[i], envelopeLog[i]), s);
        }
    }
    XFlush(ui->display);
    ui->dirty = false;
}

static void send(NimoUI* ui, uint32_t port, float value) {
    ui->write(ui->controller, port, sizeof(float), 0, &value);
    ui->dirty = true;
}

static void setExpanded(NimoUI* ui, bool expanded) {
    ui->expanded = expanded;
    XResizeWindow(ui->display, ui->window, WIDTH, (unsigned)height(ui));
    if (ui->resize) ui->resize->ui_resize(ui->resize->handle, WIDTH, height(ui));
    ui->dirty = true;
}

static bool inside(int x, int y, int bx, int by, int bw, int bh) {
    return x >= bx && x < bx + bw && y >= by && y < by + bh;
}

static void click(NimoUI* ui, int x, int y) {
    const int waveW = (WIDTH - 2 * MARGIN - 3 * 6) / 4;
    for (int i = 0; i < 4; ++i)
        if (inside(x, y, MARGIN + i * (waveW + 6), WAVE_Y, waveW, WAVE_H)) {
            ui->waveform = (float)i;
            send(ui, PORT_WAVEFORM, ui->waveform);
            return;
        }
    const float t = (float)(x - BAR_X) / (float)BAR_W;
    if (inside(x, y, BAR_X, GAIN_Y, BAR_W, BAR_H)) {
        ui->gain = barToValue(t, -60.f, 6.f, false);
        send(ui, PORT_GAIN, ui->gain);
        return;
    }
    if (inside(x, y, MARGIN, ARP_Y, 20, 20)) {
        ui->arpeggiator = ui->arpeggiator >= 0.5f ? 0.f : 1.f;
        send(ui, PORT_ARPEGGIATOR, ui->arpeggiator);
        return;
    }
    if (inside(x, y, BUTTON_X, ARP_Y, BUTTON_W, BUTTON_H)) {
        setExpanded(ui, !ui->expanded);
        return;
    }
    if (!ui->expanded) return;
    for (int i = 0; i < 4; ++i)
        if (inside(x, y, BAR_X, ENVELOPE_Y + i * ENVELOPE_STEP, BAR_W, BAR_H)) {
            ui->envelope[i] = barToValue(t, envelopeMin[i], envelopeMax[i], envelopeLog[i]);
            send(ui, (uint32_t)(PORT_ATTACK + i), ui->envelope[i]);
            return;
        }
}

static LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char* pluginURI, const char* bundlePath,
                                LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                const LV2_Feature* const* features) {
    (void)descriptor;
    (void)bundlePath;
    if (!pluginURI || strcmp(pluginURI, NIMO_URI) != 0) return NULL;
    Window parent = 0;
    const LV2UI_Resize* resize = NULL;
    for (int i = 0; features && features[i]; ++i) {
        if (!strcmp(features[i]->URI, LV2_UI__parent)) parent = (Window)(uintptr_t)features[i]->data;
        if (!strcmp(features[i]->URI, LV2_UI__resize)) resize = (const LV2UI_Resize*)features[i]->data;
    }
    if (!parent) return NULL;

    NimoUI* ui = (NimoUI*)calloc(1, sizeof(NimoUI));
    if (!ui) return NULL;
    ui->display = XOpenDisplay(NULL);
    if (!ui->display) {
        free(ui);
        return NULL;
    }
    ui->write = write;
    ui->controller = controller;
    ui->resize = resize;
    ui->waveform = 1.f;
    ui->envelope[0] = 0.005f;
    ui->envelope[1] = 0.2f;
    ui->envelope[2] = 0.8f;
    ui->envelope[3] = 0.3f;
    const int screen = DefaultScreen(ui->display);
    XVisualInfo info;
    ui->trueColor = XMatchVisualInfo(ui->display, screen, 24, TrueColor, &info) &&
                    info.visual == DefaultVisual(ui->display, screen);
    ui->window = XCreateSimpleWindow(ui->display, parent, 0, 0, WIDTH, HEIGHT, 0, 0, colour(ui, 0x1B1E25));
    XSelectInput(ui->display, ui->window, ExposureMask | ButtonPressMask);
    ui->gc = XCreateGC(ui->display, ui->window, 0, NULL);
    XMapRaised(ui->display, ui->window);
    XFlush(ui->display);
    if (resize) resize->ui_resize(resize->handle, WIDTH, HEIGHT);
    ui->dirty = true;
    *widget = (LV2UI_Widget)(uintptr_t)ui->window;
    return ui;
}

static void cleanup(LV2UI_Handle handle) {
    NimoUI* ui = (NimoUI*)handle;
    XFreeGC(ui->display, ui->gc);
    XDestroyWindow(ui->display, ui->window);
    XCloseDisplay(ui->display);
    free(ui);
}

static void port_event(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    NimoUI* ui = (NimoUI*)handle;
    if (format != 0 || size != sizeof(float) || !buffer) return;
    const float v = *(const float*)buffer;
    switch (port) {
    case PORT_WAVEFORM: ui->waveform = v; break;
    case PORT_GAIN: ui->gain = v; break;
    case PORT_ARPEGGIATOR: ui->arpeggiator = v; break;
    case PORT_ATTACK:
    case PORT_DECAY:
    case PORT_SUSTAIN:
    case PORT_RELEASE: ui->envelope[port - PORT_ATTACK] = v; break;
    default: return;
    }
    ui->dirty = true;
}

static int idle(LV2UI_Handle handle) {
    NimoUI* ui = (NimoUI*)handle;
    while (XPending(ui->display)) {
        XEvent event;
        XNextEvent(ui->display, &event);
        if (event.xany.window != ui->window) continue;
        if (event.type == Expose && event.xexpose.count == 0) ui->dirty = true;
        if (event.type == ButtonPress && event.xbutton.button == Button1) click(ui, event.xbutton.x, event.xbutton.y);
    }
    if (ui->dirty) draw(ui);
    return 0;
}

static const void* extension_data(const char* uri) {
    static const LV2UI_Idle_Interface idleInterface = {idle};
    if (!strcmp(uri, LV2_UI__idleInterface)) return &idleInterface;
    return NULL;
}

static const LV2UI_Descriptor descriptor = {NIMO_UI_URI, instantiate, cleanup, port_event, extension_data};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) { return index == 0 ? &descriptor : NULL; }
