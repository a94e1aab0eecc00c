// The main window: status row and buttons in both engine states, the Space key, the buffer line,
// the device picker, the status line, the window's size and its menus.
#include "ui/content_view.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/meter_views.h"
#include "ui/segmented_control.h"
#include "ui/theme.h"
#include "ui/transport_bar.h"
#include "ui/widgets.h"
#include "ui_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>

namespace tn::uitest {
namespace {

using ui::ContentView;
using ui::MainWindow;
using ui::Theme;

struct ContentViewTest : UIFixture {
    std::unique_ptr<MainWindow> window;

    ContentView& open() {
        create();
        window = std::make_unique<MainWindow>(host.manager);
        settle();
        return *window->content();
    }
    ~ContentViewTest() override {
        window.reset();
        if (auto* help = ui::HelpWindow::instance())
            delete help;
    }
};

TEST_F(ContentViewTest, StoppedAndRunningLooks) {
    ContentView& view = open();
    EXPECT_EQ(view.stateDot()->color(), Theme::gray());
    EXPECT_EQ(view.stateLabel()->text(), "Stopped");
    EXPECT_EQ(view.startStopButton()->text(), "Start");
    EXPECT_TRUE(view.startStopButton()->styleSheet().contains(Theme::css(Theme::green())));
    EXPECT_TRUE(view.startStopButton()->isEnabled());
    EXPECT_FALSE(view.testNoteButton()->isEnabled());

    startWithInstrument();
    EXPECT_TRUE(manager().isRunning.get());
    EXPECT_EQ(view.stateDot()->color(), Theme::green());
    EXPECT_EQ(view.stateLabel()->text(), "Running");
    EXPECT_EQ(view.startStopButton()->text(), "Stop");
    EXPECT_TRUE(view.startStopButton()->styleSheet().contains(Theme::css(Theme::red())));
    EXPECT_TRUE(view.testNoteButton()->isEnabled());

    QTest::mouseClick(view.startStopButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(manager().isRunning.get());
    EXPECT_EQ(view.stateLabel()->text(), "Stopped");
}

TEST_F(ContentViewTest, PolishTexts) {
    Lang::overrideForTesting(true);
    ContentView& view = open();
    EXPECT_EQ(view.stateLabel()->text(), "Zatrzymany");
    EXPECT_EQ(view.startStopButton()->text(), "Uruchom");
    EXPECT_EQ(view.testNoteButton()->text(), QString::fromUtf8("Zagraj nutę testową"));
    startWithInstrument();
    EXPECT_EQ(view.stateLabel()->text(), QString::fromUtf8("Działa"));
    EXPECT_EQ(view.startStopButton()->text(), "Zatrzymaj");
}

TEST_F(ContentViewTest, RedrawsOnceOnTheNextTurnForManyAssignments) {
    ContentView& view = open();
    manager().statusMessage = std::string("one");
    manager().statusMessage = std::string("two");
    // Nothing is redrawn during the assignments themselves.
    EXPECT_EQ(view.statusLine()->text(), "");
    QCoreApplication::processEvents();
    EXPECT_EQ(view.statusLine()->text(), "two");
}

TEST_F(ContentViewTest, SpaceWithoutModifiersTogglesTheEngine) {
    ContentView& view = open();
    ASSERT_TRUE(showActive(*window));
    // Space presses Start/Stop whichever control has the focus.
    view.bufferControl()->setFocus(Qt::TabFocusReason);
    const int buffer = manager().bufferSize.get();

    QTest::keyClick(window.get(), Qt::Key_Space);
    settle();
    EXPECT_TRUE(manager().isRunning.get());
    EXPECT_EQ(manager().bufferSize.get(), buffer);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settle();
    EXPECT_FALSE(manager().isRunning.get());

    for (Qt::KeyboardModifier modifier :
         {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        QTest::keyClick(window.get(), Qt::Key_Space, modifier);
        settle();
        EXPECT_FALSE(manager().isRunning.get()) << "modifier " << modifier;
    }
}

TEST_F(ContentViewTest, EscapeSilencesEveryNoteUnlessATextFieldIsBeingEdited) {
    const MIDIObjectRef keys = host.midi.addSource(1, "Keys");
    ContentView& view = open();
    startWithInstrument();
    ASSERT_TRUE(showActive(*window));
    auto* unit = dynamic_cast<SimInstrumentUnit*>(slot().unit->unit().get());
    ASSERT_NE(unit, nullptr);
    auto releases = [&] {
        int n = 0;
        for (const auto& e : unit->midiEvents())
            n += (e.bytes[0] & 0xF0) == 0x80 || ((e.bytes[0] & 0xF0) == 0xB0 && e.bytes[1] == 123);
        return n;
    };
    ASSERT_TRUE(host.midi.send(keys, SimMIDIService::channelVoice(0x90, 60, 100)));

    // Editing the tempo, Escape restores the field and leaves the notes alone.
    manager().transport->syncEnabled = true; // the tempo field takes input while SYNC is on
    settle();
    unit = dynamic_cast<SimInstrumentUnit*>(slot().unit->unit().get()); // SYNC reloaded it
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(host.midi.send(keys, SimMIDIService::channelVoice(0x90, 60, 100)));
    auto* tempo = view.transportBar()->tempoField();
    QTest::mouseClick(tempo, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), tempo);
    QTest::keyClick(tempo, Qt::Key_Escape);
    EXPECT_EQ(releases(), 0);
    window->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // The held note's note-off, then sustain off and all-notes-off on every channel.
    EXPECT_EQ(releases(), 1 + 16);
    ASSERT_FALSE(unit->midiEvents().empty());
    EXPECT_EQ(unit->midiEvents()[1].bytes[0], 0x80);
    EXPECT_EQ(unit->midiEvents()[1].bytes[1], 60);
}

TEST_F(ContentViewTest, ReturnPressesTheFocusedButton) {
    ContentView& view = open();
    ASSERT_TRUE(showActive(*window));
    view.startStopButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view.startStopButton(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(manager().isRunning.get());
}

TEST_F(ContentViewTest, BufferLine) {
    ContentView& view = open();
    EXPECT_EQ(view.bufferLine()->text(), QString::fromUtf8("Buffer 256 samples, ≈ 5.8 ms at 44.1 kHz"));
    EXPECT_EQ(view.bufferControl()->labels(), QStringList({"16", "32", "64", "128", "256", "512", "1024"}));
    EXPECT_EQ(view.bufferControl()->selected(), 4);

    // Choosing a segment writes the property; the device follows and the line with it.
    QTest::mouseClick(view.bufferControl(), Qt::LeftButton, {},
                      view.bufferControl()->segmentRect(6).center());
    settle();
    EXPECT_EQ(manager().bufferSize.get(), 1024);
    EXPECT_EQ(view.bufferLine()->text(), QString::fromUtf8("Buffer 1024 samples, ≈ 23.2 ms at 44.1 kHz"));
}

TEST_F(ContentViewTest, BufferLineWithTheSizeTheDeviceSet) {
    hardware.updateDevice(device, [](SimDevice& d) { d.bufferFrames = 512; });
    hardware.failProperty(SimProperty::setBufferFrameSize, kAudioHardwareIllegalOperationError);
    ContentView& view = open();
    EXPECT_EQ(view.bufferLine()->text(),
              QString::fromUtf8("Buffer 256 samples, ≈ 11.6 ms at 44.1 kHz (device set 512)"));

    Lang::overrideForTesting(true);
    view.refresh();
    EXPECT_EQ(view.bufferLine()->text(),
              QString::fromUtf8("Bufor 256 próbek, ≈ 11.6 ms przy 44.1 kHz (urządzenie ustawiło 512)"));
}

TEST_F(ContentViewTest, DevicePickerListsDevicesInOrderAndShowsNoSelectionForAnUnknownID) {
    SimDevice second;
    second.uid = "sim:second";
    second.name = "Second Output";
    const AudioObjectID secondID = hardware.addDevice(second);
    ContentView& view = open();
    QComboBox* picker = view.devicePicker();
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), "Sim Output");
    EXPECT_EQ(picker->itemText(1), "Second Output");
    EXPECT_EQ(picker->currentIndex(), 0);

    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    settle();
    EXPECT_EQ(manager().selectedOutputID.get(), secondID);

    manager().selectedOutputID = AudioObjectID{999};
    settle();
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(picker->count(), 2);
}

TEST_F(ContentViewTest, StatusLineAppearsWithAMessageAndIsCutAfterTwoLines) {
    ContentView& view = open();
    ASSERT_TRUE(showActive(*window));
    manager().statusMessage = std::string();
    settle();
    EXPECT_TRUE(view.statusLine()->isHidden());
    const int shortHeight = window->height();

    manager().statusMessage = std::string("Running – output: Sim Output");
    settle();
    EXPECT_FALSE(view.statusLine()->isHidden());
    EXPECT_GT(window->height(), shortHeight);
    EXPECT_EQ(window->width(), 480);

    std::string longText;
    for (int i = 0; i < 40; ++i)
        longText += "word" + std::to_string(i) + " ";
    manager().statusMessage = longText;
    settle();
    const QStringList lines = view.statusLine()->lines(view.statusLine()->width());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QString::fromUtf8("…")));
    EXPECT_TRUE(lines[0].startsWith("word0 word1"));
}

TEST_F(ContentViewTest, WindowIsExactlyAsLargeAsItsContent) {
    ContentView& view = open();
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->width(), ContentView::kWidth);
    EXPECT_EQ(view.width(), ContentView::kWidth);
    EXPECT_EQ(window->height(), window->menuBar()->sizeHint().height() + view.height());
}

TEST_F(ContentViewTest, InstrumentPanelFollowsTheSlotList) {
    ContentView& view = open();
    ASSERT_TRUE(showActive(*window));
    ASSERT_NE(view.instrumentView(), nullptr);
    const int withPanel = window->height();
    manager().slots = std::vector<std::shared_ptr<InstrumentSlot>>{};
    settle();
    EXPECT_EQ(view.instrumentView(), nullptr);
    EXPECT_LT(window->height(), withPanel);
}

TEST_F(ContentViewTest, MenusAndTheUpdateHook) {
    open();
    QMenu* app = window->applicationMenu();
    EXPECT_EQ(window->aboutAction()->text(), "About Vask Tembra Nimo");
    window->setUpdateMenuHook([](QMenu* menu) {
        menu->addAction(QString::fromUtf8("Check for Updates…"));
        menu->addAction("Check Automatically")->setCheckable(true);
    });
    QStringList texts;
    for (QAction* action : app->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts, QStringList({"About Vask Tembra Nimo", "All notes off\tEsc", QString::fromUtf8("Check for Updates…"),
                                  "Check Automatically", "Quit Vask Tembra Nimo"}));

    EXPECT_EQ(window->helpAction()->text(), "Vask Tembra Nimo User Guide");
    EXPECT_EQ(window->helpAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Question));
}

// The menu bar leaves its window's paint requests alone (they come with every meter tick) but
// still hears the Alt key on the window.
TEST_F(ContentViewTest, TheMenuBarStillAnswersAltOnTheWindow) {
    open();
    ASSERT_TRUE(showActive(*window));
    QMenuBar* bar = window->menuBar();
    if (!bar->style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation, nullptr, bar))
        GTEST_SKIP() << "this style has no Alt navigation";
    EXPECT_EQ(bar->activeAction(), nullptr);
    QTest::keyPress(window.get(), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(window.get(), Qt::Key_Alt, Qt::NoModifier);
    EXPECT_NE(bar->activeAction(), nullptr);
    QTest::keyClick(bar, Qt::Key_Escape);
}

TEST_F(ContentViewTest, PolishMenuItems) {
    Lang::overrideForTesting(true);
    open();
    EXPECT_EQ(window->aboutAction()->text(), "O programie Vask Tembra Nimo");
    EXPECT_EQ(window->allNotesOffAction()->text(), "Wycisz wszystkie nuty\tEsc");
    EXPECT_EQ(window->helpAction()->text(), "Instrukcja Vask Tembra Nimo");
}

TEST_F(ContentViewTest, HelpShortcutOpensOneGuideAndBringsItToTheFront) {
    open();
    ASSERT_TRUE(showActive(*window));
    QTest::keyClick(window.get(), Qt::Key_Question, Qt::ControlModifier);
    ui::HelpWindow* first = ui::HelpWindow::instance();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());

    ASSERT_TRUE(showActive(*window));
    window->helpAction()->trigger();
    EXPECT_EQ(ui::HelpWindow::instance(), first);
    EXPECT_TRUE(QTest::qWaitForWindowActive(first));
    int guides = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QWidget*>(w) && w->objectName() == "helpWindow" && w->isVisible())
            ++guides;
    EXPECT_EQ(guides, 1);
}

TEST_F(ContentViewTest, ClosingTheMainWindowLeavesTheGuideOpenUntilItCloses) {
    open();
    ASSERT_TRUE(showActive(*window));
    ui::HelpWindow* help = ui::HelpWindow::open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    ASSERT_TRUE(QApplication::quitOnLastWindowClosed());

    // The application's own loop decides when the last window has gone.
    int lastClosed = 0;
    int closedWhileGuideOpen = -1;
    bool guideVisible = false;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { ++lastClosed; });
    QTimer::singleShot(0, [&] { window->close(); });
    QTimer::singleShot(50, [&] {
        guideVisible = help->isVisible();
        closedWhileGuideOpen = lastClosed;
        help->close();
    });
    QTimer safety;
    safety.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&safety, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    safety.start(5000);
    QApplication::exec();
    EXPECT_TRUE(guideVisible);
    EXPECT_EQ(closedWhileGuideOpen, 0);
    EXPECT_EQ(lastClosed, 1);
    EXPECT_FALSE(timedOut) << "the application did not quit when its last window closed";
}

} // namespace
} // namespace tn::uitest
