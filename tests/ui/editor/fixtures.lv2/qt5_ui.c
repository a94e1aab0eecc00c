// A UI that declares itself an X11 UI but links a Qt 5 library (a stand-in built by the
// tests). A host must never load it; if one did, instantiation would report it.
#include <lv2/ui/ui.h>

#include <stdio.h>
#include <stdlib.h>

extern int tn_stand_in_qt5(void);

static LV2UI_Handle instantiate(const LV2UI_Descriptor* d, const char* plugin, const char* bundle,
                                LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                const LV2_Feature* const* features) {
    (void)d, (void)plugin, (void)bundle, (void)write, (void)controller, (void)widget, (void)features;
    fprintf(stderr, "qt5 fixture UI loaded (%d)\n", tn_stand_in_qt5());
    abort();
}

static void cleanup(LV2UI_Handle h) {
    (void)h;
}

static const LV2UI_Descriptor descriptor = {"http://vask.example.org/plugins/editor-fixtures#qt5-ui-ui",
                                            instantiate, cleanup, NULL, NULL};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : NULL;
}
