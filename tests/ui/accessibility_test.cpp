// Every control has a name a screen reader announces, and every control but the tempo field is
// reachable with Tab.
#include "ui/content_view.h"
#include "ui/help_window.h"
#include "ui/instrument_view.h"
#include "ui/main_window.h"
#include "ui/plugin_picker.h"
#include "ui/segmented_control.h"
#include "ui/transport_bar.h"
#include "ui_fixture.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>

#include <set>

namespace tn::uitest {
namespace {

// What a screen reader says the control is: the label that names it (how Qt on Linux titles a
// picker, whose own name is the chosen entry), else its own name.
QString announced(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return {};
    for (const auto& [label, relation] : iface->relations(QAccessible::Label)) {
        (void)relation;
        const QString text = label->text(QAccessible::Name);
        if (!text.isEmpty())
            return text;
    }
    return iface->text(QAccessible::Name);
}

// The widgets a user operates: everything that takes the keyboard focus, and every button,
// picker, slider and text field (scroll bars of the guide excepted: the view scrolls itself).
std::vector<QWidget*> controls(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || qobject_cast<QScrollBar*>(w))
            continue;
        const bool interactive = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                                 qobject_cast<QAbstractSlider*>(w) || qobject_cast<QLineEdit*>(w);
        if (interactive || (w->focusPolicy() & Qt::TabFocus))
            out.push_back(w);
    }
    return out;
}

struct AccessibilityTest : UIFixture {
    std::unique_ptr<ui::MainWindow> window;
    bool sourceAdded = false;
    void open() {
        if (!std::exchange(sourceAdded, true))
            host.midi.addSource(7, std::string("Keystation 49"));
        create();
        window = std::make_unique<ui::MainWindow>(host.manager);
        startWithInstrument();
        ASSERT_TRUE(showActive(*window));
    }
    ~AccessibilityTest() override {
        window.reset();
        delete ui::HelpWindow::instance();
    }
};

TEST_F(AccessibilityTest, NoControlWithoutAName) {
    for (bool polish : {false, true}) {
        Lang::overrideForTesting(polish);
        window.reset();
        if (host.manager)
            host.manager->stop();
        host.manager.reset();
        open();
        const auto list = controls(window.get());
        EXPECT_GT(list.size(), 20u);
        for (QWidget* w : list)
            EXPECT_FALSE(announced(w).trimmed().isEmpty())
                << w->metaObject()->className() << " " << w->objectName().toStdString();

        ui::HelpWindow* help = ui::HelpWindow::open();
        for (QWidget* w : controls(help))
            EXPECT_FALSE(announced(w).trimmed().isEmpty())
                << "help: " << w->metaObject()->className() << " " << w->objectName().toStdString();
        delete help;
    }
}

TEST_F(AccessibilityTest, HiddenTitlesOfPickersAndIconButtonsTooltips) {
    for (bool polish : {false, true}) {
        Lang::overrideForTesting(polish);
        window.reset();
        if (host.manager)
            host.manager->stop();
        host.manager.reset();
        open();
        ui::ContentView* view = window->content();
        ui::NimoInstrumentView* panel = view->instrumentView();
        auto text = [&](const char* en, const char* pl) { return QString::fromUtf8(polish ? pl : en); };
        EXPECT_EQ(announced(view->devicePicker()), text("Output", "Wyjście"));
        EXPECT_EQ(announced(view->bufferControl()), text("Buffer", "Bufor"));
        EXPECT_EQ(announced(panel->pluginPicker()), text("Plug-in", "Wtyczka"));
        EXPECT_EQ(announced(panel->inputPicker()), text("Input", "Wejście"));
        EXPECT_EQ(announced(panel->channelPicker()), text("Channel", "Kanał"));
        EXPECT_EQ(announced(view->transportBar()->tempoField()), "Tempo");
        EXPECT_EQ(announced(view->transportBar()->stepper()), "Tempo");
        EXPECT_EQ(announced(view->refreshDevicesButton()),
                  text("Refresh device list", "Odśwież listę urządzeń"));
        EXPECT_EQ(announced(panel->refreshMIDIButton()),
                  text("Refresh MIDI devices", "Odśwież urządzenia MIDI"));
        EXPECT_EQ(announced(panel->clearButton()), text("Clear slot", "Zwolnij slot"));
        EXPECT_EQ(announced(view->helpButton()), text("User guide", "Instrukcja"));
    }
}

TEST_F(AccessibilityTest, EveryControlButTheTempoFieldIsReachableWithTab) {
    open();
    ui::TempoField* field = window->content()->transportBar()->tempoField();
    std::set<QWidget*> expected;
    for (QWidget* w : controls(window.get()))
        if (w != field && w->isEnabled() && w->focusPolicy() != Qt::NoFocus)
            expected.insert(w);

    std::set<QWidget*> reached;
    for (int i = 0; i < 80; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    EXPECT_FALSE(reached.count(field));
    for (QWidget* w : expected)
        EXPECT_TRUE(reached.count(w)) << w->metaObject()->className() << " " << w->objectName().toStdString();
    // Buttons that draw themselves without a focus policy would be missed above.
    for (QWidget* w : controls(window.get())) {
        if (w != field && w->isEnabled()) {
            EXPECT_NE(w->focusPolicy(), Qt::NoFocus) << w->objectName().toStdString();
        }
    }
}

} // namespace
} // namespace tn::uitest
