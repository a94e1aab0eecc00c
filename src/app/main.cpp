#include "app/application.h"
#include "core/paths.h"
#include "platform/memory_lock.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Qt's GTK platform theme (chosen on GNOME, Xfce, MATE and other GTK desktops when installed, or
// when QT_QPA_PLATFORMTHEME names it) shows GTK's own file dialog, which only answers while the
// GLib main context runs.
bool mayUseTheGtkTheme() {
    const char* theme = std::getenv("QT_QPA_PLATFORMTHEME");
    if (theme && *theme && !std::strstr(theme, "gtk"))
        return false;
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platformthemes/libqgtk3.so";
    return QFileInfo::exists(plugin);
}

// How this process talks to the display, chosen for a window whose meters repaint small areas
// many times a second; a value the user set wins.
// - No MIT-SHM: with a shared image Qt waits for the X server to finish the previous paint
//   before each new one (a round trip through its event-reader thread, two more wake-ups per
//   meter tick); the few kilobytes of a meter go through the socket as fast.
// - Qt's own event loop instead of GLib's, unless the GTK platform theme may be loaded: nothing
//   else in this process needs the GLib main context (GTK and Qt 5 plug-in UIs run in the helper
//   process; UIs that link a toolkit are never loaded here), and Qt's loop does less work per
//   wake-up.
// Qt reads both while the application object is made; they are taken out of the environment
// again afterwards, so the helper processes and anything opened from here (a browser) start with
// the user's own environment (the Qt 5 UIs in the helper need the GLib loop).
class DisplayPreferences {
public:
    DisplayPreferences() {
        prefer("QT_XCB_NO_MITSHM");
        if (!mayUseTheGtkTheme())
            prefer("QT_NO_GLIB");
    }
    // Takes out again what this object set.
    void forget() {
        for (const char* name : set_)
            if (name)
                unsetenv(name);
    }

private:
    void prefer(const char* name) {
        if (!std::getenv(name) && setenv(name, "1", 1) == 0)
            set_[count_++] = name;
    }
    const char* set_[2] = {};
    int count_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    // Before anything else (the display, the settings): a second launch only brings the running
    // instance to the front.
    const tn::InstanceLocation location = tn::instanceLocation(tn::preferencesPath());
    tn::SingleInstance instance(location.folder, location.name);
    if (instance.role() == tn::SingleInstance::Role::second) {
        instance.askFirstToShow();
        std::puts("Program już działa – pokazuję jego okno");
        return 0;
    }
    // Where the user may lock memory, nothing the render thread touches (the plug-in, libjack)
    // can be paged out under a stage's memory pressure.
    tn::lockEveryTouchedPage();
    DisplayPreferences display;
    QApplication app(argc, argv);
    display.forget();
    tn::Application application(app);
    application.launch(&instance);
    return app.exec();
}
