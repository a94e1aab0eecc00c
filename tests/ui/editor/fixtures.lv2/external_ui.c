// An external UI (kxstudio external-ui): a top-level X window of its own, titled with the
// host's human id, shown and hidden by the host. Its close button (WM_DELETE_WINDOW) hides it
// and tells the host. A click into it sets the level to 1.
#include <lv2/ui/ui.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define KX_HOST "http://kxstudio.sf.net/ns/lv2ext/external-ui#Host"

typedef struct ExternalWidget {
    void (*run)(struct ExternalWidget*);
    void (*show)(struct ExternalWidget*);
    void (*hide)(struct ExternalWidget*);
} ExternalWidget;

typedef struct {
    void (*ui_closed)(LV2UI_Controller controller);
    const char* plugin_human_id;
} ExternalHost;

typedef struct {
    ExternalWidget widget; // first: the widget pointer is the UI's handle too
    Display* display;
    Window window;
    Atom deleteWindow;
    const ExternalHost* host;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
} ExternalUI;

static void run(ExternalWidget* w) {
    ExternalUI* ui = (ExternalUI*)w;
    while (XPending(ui->display)) {
        XEvent e;
        XNextEvent(ui->display, &e);
        if (e.type == ClientMessage && (Atom)e.xclient.data.l[0] == ui->deleteWindow) {
            XUnmapWindow(ui->display, ui->window);
            XFlush(ui->display);
            ui->host->ui_closed(ui->controller);
        } else if (e.type == ButtonPress) {
            const float level = 1.f;
            ui->write(ui->controller, 3, sizeof level, 0, &level);
        }
    }
}

static void show(ExternalWidget* w) {
    ExternalUI* ui = (ExternalUI*)w;
    XMapRaised(ui->display, ui->window);
    XFlush(ui->display);
}

static void hide(ExternalWidget* w) {
    ExternalUI* ui = (ExternalUI*)w;
    XUnmapWindow(ui->display, ui->window);
    XFlush(ui->display);
}

static LV2UI_Handle instantiate(const LV2UI_Descriptor* d, const char* plugin, const char* bundle,
                                LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                const LV2_Feature* const* features) {
    (void)d, (void)plugin, (void)bundle;
    const ExternalHost* host = NULL;
    for (int i = 0; features && features[i]; ++i)
        if (!strcmp(features[i]->URI, KX_HOST))
            host = (const ExternalHost*)features[i]->data;
    if (!host)
        return NULL;
    ExternalUI* ui = (ExternalUI*)calloc(1, sizeof(ExternalUI));
    if (!ui)
        return NULL;
    ui->display = XOpenDisplay(NULL);
    if (!ui->display) {
        free(ui);
        return NULL;
    }
    ui->widget.run = run;
    ui->widget.show = show;
    ui->widget.hide = hide;
    ui->host = host;
    ui->write = write;
    ui->controller = controller;
    const int screen = DefaultScreen(ui->display);
    ui->window = XCreateSimpleWindow(ui->display, RootWindow(ui->display, screen), 40, 40, 240, 120, 0,
                                     BlackPixel(ui->display, screen), WhitePixel(ui->display, screen));
    XStoreName(ui->display, ui->window, host->plugin_human_id ? host->plugin_human_id : "External UI");
    ui->deleteWindow = XInternAtom(ui->display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(ui->display, ui->window, &ui->deleteWindow, 1);
    XSelectInput(ui->display, ui->window, ButtonPressMask);
    XFlush(ui->display);
    *widget = &ui->widget;
    return ui;
}

static void cleanup(LV2UI_Handle handle) {
    ExternalUI* ui = (ExternalUI*)handle;
    XDestroyWindow(ui->display, ui->window);
    XCloseDisplay(ui->display);
    free(ui);
}

static const LV2UI_Descriptor descriptor = {"http://vask.example.org/plugins/editor-fixtures#external-ui-ui",
                                            instantiate, cleanup, NULL, NULL};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : NULL;
}
