// The transport bar and its tempo field: the parse rules, Return, Escape, a click outside,
// focus only from a click, and the enable states that follow SYNC and the engine.
#include "ui/content_view.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "ui/transport_bar.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QPushButton>

#include <set>

namespace tn::uitest {
namespace {

using ui::TempoField;
using ui::Theme;

TEST(TempoParse, WholeNumbersOnly) {
    struct Case {
        const char* typed;
        std::optional<int> committed;
    };
    const Case cases[] = {
        {"120", 120},
        {"500", 300},
        {"12", 40},
        {" 95 ", 95},
        {"\t95\t", 95},
        {"+90", 90},
        {"-5", 40},
        {"300", 300},
        {"40", 40},
        {"", {}},
        {"   ", {}},
        {"abc", {}},
        {"9a", {}},
        {"95.5", {}},
        {"1e3", {}},
        {"+", {}},
        {"-", {}},
        {"+-5", {}},
        {"95\n", {}},
        {"٩٥", {}},
        {"99999999999999999999", {}},
        {"9223372036854775807", 300},
        {"-9223372036854775808", 40},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::committedTempo(QString::fromUtf8(c.typed)), c.committed) << '"' << c.typed << '"';
}

struct TransportTest : UIFixture {
    std::unique_ptr<ui::MainWindow> window;
    ui::TransportBar* bar = nullptr;
    TempoField* field = nullptr;

    void open(bool sync = true) {
        create();
        manager().transport->syncEnabled = sync;
        window = std::make_unique<ui::MainWindow>(host.manager);
        bar = window->content()->transportBar();
        field = bar->tempoField();
        settle();
        ASSERT_TRUE(showActive(*window));
    }

    void type(const QString& text) {
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_TRUE(field->hasFocus());
        ASSERT_TRUE(field->isEditing());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    int tempo() { return manager().transport->tempo.get(); }
};

TEST_F(TransportTest, ReturnCommitsTheClampedValue) {
    open();
    const struct {
        const char* typed;
        int tempo;
        const char* shown;
    } cases[] = {
        {"500", 300, "300"}, {"12", 40, "40"}, {" 95 ", 95, "95"}, {"abc", 95, "95"}, {"", 95, "95"}};
    for (const auto& c : cases) {
        type(QString::fromUtf8(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        EXPECT_FALSE(field->hasFocus()) << c.typed;
        EXPECT_FALSE(field->isEditing()) << c.typed;
        EXPECT_FALSE(field->hasClickMonitor()) << c.typed;
        EXPECT_EQ(tempo(), c.tempo) << c.typed;
        EXPECT_EQ(field->text(), c.shown) << c.typed;
    }
}

TEST_F(TransportTest, EscapeRestoresThePreviousTempo) {
    open();
    type("77");
    EXPECT_TRUE(field->hasClickMonitor());
    QTest::keyClick(field, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(field->isEditing());
    EXPECT_FALSE(field->hasClickMonitor());
    EXPECT_EQ(tempo(), 120);
    EXPECT_EQ(field->text(), "120");
}

TEST_F(TransportTest, AClickOutsideTheFieldCommits) {
    open();
    type("90");
    // A label takes no focus itself: only the click monitor ends the editing.
    QLabel* label = window->content()->stateLabel();
    QTest::mouseClick(label, Qt::LeftButton);
    settle();
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(tempo(), 90);

    // A click in another window of the application.
    QWidget other;
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    ASSERT_TRUE(showActive(*window));
    type("101");
    QTest::mouseClick(&other, Qt::LeftButton);
    settle();
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(tempo(), 101);
}

TEST_F(TransportTest, AClickInsideTheFieldKeepsEditing) {
    open();
    type("88");
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(3, field->height() / 2));
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(tempo(), 120);
}

TEST_F(TransportTest, FocusComesOnlyFromAClick) {
    open();
    EXPECT_FALSE(field->hasFocus());
    field->setFocus(Qt::OtherFocusReason);
    settle();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_FALSE(field->isEditing());

    std::set<QWidget*> reached;
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
        EXPECT_NE(QApplication::focusWidget(), field);
    }
    EXPECT_TRUE(reached.count(bar->syncSwitch()));
    EXPECT_TRUE(reached.count(bar->stepper()));
    EXPECT_FALSE(reached.count(field));
}

TEST_F(TransportTest, StepperChangesTheTempoAndTheIdleFieldShowsIt) {
    open();
    bar->stepper()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(bar->stepper(), Qt::Key_Up);
    QTest::keyClick(bar->stepper(), Qt::Key_Up);
    settle();
    EXPECT_EQ(tempo(), 122);
    EXPECT_EQ(field->text(), "122");

    // While the user types, a tempo change does not overwrite the text.
    type("13");
    manager().transport->setTempo(140);
    settle();
    EXPECT_EQ(field->text(), "13");
}

TEST_F(TransportTest, SyncOffDimsTheTempoGroupAndDisablesPlay) {
    open(false);
    EXPECT_FALSE(bar->tempoGroup()->isEnabled());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(bar->playButton()->isEnabled());
    EXPECT_TRUE(bar->syncSwitch()->isEnabled());
    EXPECT_NEAR(bar->positionColor().alphaF(), 0.35, 0.01);

    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_FALSE(field->hasFocus());

    QTest::mouseClick(bar->syncSwitch(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(manager().transport->syncEnabled.get());
    EXPECT_TRUE(bar->tempoGroup()->isEnabled());
    EXPECT_NEAR(bar->positionColor().alphaF(), 1.0, 0.01);
    // The engine is stopped: Play stays disabled.
    EXPECT_FALSE(bar->playButton()->isEnabled());
}

TEST_F(TransportTest, PlayWhileRunningShowsBarOneAndTheAccentStop) {
    open();
    startWithInstrument();
    ASSERT_TRUE(bar->playButton()->isEnabled());
    EXPECT_EQ(bar->playButton()->text(), "Play");
    QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(manager().transport->isPlaying.get());
    EXPECT_EQ(bar->playButton()->text(), "Stop");
    EXPECT_TRUE(bar->playButton()->styleSheet().contains(Theme::css(Theme::accent())));
    EXPECT_EQ(bar->positionLabel()->text(), QString::fromUtf8("bar 1 · beat 1"));
    EXPECT_EQ(bar->positionColor(), Theme::accent());

    QTest::mouseClick(bar->playButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(manager().transport->isPlaying.get());
    EXPECT_EQ(bar->positionColor(), Theme::muted());
}

TEST_F(TransportTest, PolishPosition) {
    Lang::overrideForTesting(true);
    open();
    manager().transport->bar = 3;
    manager().transport->beatInBar = 4;
    settle();
    EXPECT_EQ(bar->positionLabel()->text(), QString::fromUtf8("takt 3 · miara 4"));
}

} // namespace
} // namespace tn::uitest
