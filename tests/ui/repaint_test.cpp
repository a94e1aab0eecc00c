// Idle meters cost no drawing: each meter view repaints only when what it draws changed, and only
// its own rectangle; the views paint opaque over a picture of their backdrop, so nothing beneath
// them is drawn again, and what the window shows stays what drawing it afresh gives.
#include "ui/content_view.h"
#include "ui/load_meter_view.h"
#include "ui/main_window.h"
#include "ui/meter_views.h"
#include "ui/transport_bar.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QPushButton>

#include <QEvent>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QScreen>

#include <map>

namespace tn::uitest {
namespace {

// Counts the paint events each watched widget receives and the region they covered.
class PaintCounter : public QObject {
public:
    void watch(QWidget* widget) {
        widget->installEventFilter(this);
        counts_[widget] = 0;
    }
    int count(QWidget* widget) const { return counts_.at(widget); }
    QRegion painted(QWidget* widget) const {
        auto it = regions_.find(widget);
        return it == regions_.end() ? QRegion() : it->second;
    }
    void reset() {
        for (auto& [widget, n] : counts_)
            n = 0;
        regions_.clear();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++counts_[watched];
            regions_[watched] += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }

private:
    std::map<QObject*, int> counts_;
    std::map<QObject*, QRegion> regions_;
};

struct RepaintTest : UIFixture {
    PaintCounter paints;
    // Lets the first paints of a shown window happen, then starts counting from zero.
    void showAndSettle(QWidget& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        paints.reset();
    }
};

TEST_F(RepaintTest, TheLevelBarAndTheActivityDotRepaintOnlyForTheirOwnVisibleChanges) {
    auto state = std::make_shared<MeterState>();
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* bar = new ui::LevelBar(state, &row);
    auto* dot = new ui::ActivityDot(state, 8, &row);
    layout->addWidget(bar);
    layout->addWidget(dot);
    row.resize(200, 20);
    paints.watch(&row);
    paints.watch(bar);
    paints.watch(dot);
    showAndSettle(row);

    struct Step {
        const char* what;
        std::function<void()> change;
        int barPaints, dotPaints;
        bool partial = false;
    };
    const Step steps[] = {
        {"level moves the fill", [&] { state->level = 0.5f; }, 1, 0},
        {"the same level again", [&] { state->level = 0.5f; }, 0, 0},
        {"under half a pixel", [&] { state->level = 0.5f + 0.4f / static_cast<float>(bar->width()); }, 0, 0},
        {"a few pixels more", [&] { state->level = 0.5f + 3.0f / static_cast<float>(bar->width()); }, 1, 0,
         true},
        {"clipping turns the fill red", [&] { state->clipping = true; }, 1, 0},
        {"MIDI lights the dot", [&] { state->midi = true; }, 0, 1},
        {"both together",
         [&] {
             state->midi = false;
             state->level = 0.1f;
         },
         1, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        settle();
        EXPECT_EQ(paints.count(bar), step.barPaints);
        EXPECT_EQ(paints.count(dot), step.dotPaints);
        EXPECT_TRUE(paints.painted(&row).isEmpty()) << "the row beneath them is not drawn again";
        if (step.partial) {
            EXPECT_LE(paints.painted(bar).boundingRect().width(), 4 * bar->height())
                << "only the span the fill's end moved over, with its rounded end";
        }
        paints.reset();
    }
}

TEST_F(RepaintTest, TheLoadMetersRepaintOnlyThePairWhoseTextChanged) {
    create();
    manager().start();
    ui::LoadMeterView view(manager().loadMonitor);
    paints.watch(&view);
    paints.watch(view.dspPair());
    paints.watch(view.dropoutButton());
    showAndSettle(view);

    LoadMonitor& monitor = *manager().loadMonitor;
    monitor.dsp = 0.421;
    settle();
    EXPECT_EQ(paints.count(view.dspPair()), 1);
    EXPECT_EQ(paints.count(view.dropoutButton()), 0);
    EXPECT_TRUE(paints.painted(&view).isEmpty());
    paints.reset();

    monitor.dsp = 0.424; // still "42%"
    settle();
    EXPECT_EQ(paints.count(view.dspPair()), 0);

    monitor.dropouts = int64_t{3};
    settle();
    EXPECT_EQ(paints.count(view.dspPair()), 0);
    EXPECT_EQ(paints.count(view.dropoutButton()), 1);
    EXPECT_TRUE(paints.painted(&view).isEmpty());
}

// While the transport plays, a new beat repaints the position and nothing else of the bar.
TEST_F(RepaintTest, ABeatRepaintsOnlyThePosition) {
    create();
    manager().start();
    TransportClock& clock = *manager().transport;
    clock.syncEnabled = true;
    ui::TransportBar bar(manager().transport);
    bar.setHostRunning(true);
    bar.resize(460, 30);
    clock.play();
    QWidget* others[] = {bar.syncSwitch(), bar.tempoField(), bar.stepper(), bar.playButton()};
    paints.watch(bar.positionLabel());
    for (QWidget* w : others)
        paints.watch(w);
    showAndSettle(bar);

    for (int beat = 2; beat <= 4; ++beat) {
        SCOPED_TRACE(beat);
        clock.beatInBar = beat;
        settle();
        EXPECT_EQ(paints.count(bar.positionLabel()), 1);
        for (QWidget* w : others)
            EXPECT_EQ(paints.count(w), 0) << w->objectName().toStdString();
        paints.reset();
    }
}

// What the window shows after the meters repainted themselves many times over is what drawing
// the whole window afresh gives, pixel for pixel: no view leaves a stale or doubled backdrop.
TEST_F(RepaintTest, MeterUpdatesLeaveTheWindowAsAFullRedrawDrawsIt) {
    create();
    slot().sourceUID = std::optional<int32_t>(7);
    ui::MainWindow window(host.manager);
    ASSERT_TRUE(showActive(window));
    startWithInstrument();
    settle();

    auto onScreen = [&] {
        return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto redrawn = [&] { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"level", [&] { slot().meter->level = 0.62f; }},
        {"level falls", [&] { slot().meter->level = 0.31f; }},
        {"level falls a little", [&] { slot().meter->level = 0.30f; }},
        {"level rises a little", [&] { slot().meter->level = 0.315f; }},
        {"level near the left end", [&] { slot().meter->level = 0.004f; }},
        {"level a little further", [&] { slot().meter->level = 0.012f; }},
        {"clipping", [&] { slot().meter->clipping = true; }},
        {"MIDI on", [&] { manager().activity->midi = true; }},
        {"DSP load", [&] { manager().loadMonitor->dsp = 0.23; }},
        {"dropouts", [&] { manager().loadMonitor->dropouts = int64_t{4}; }},
        {"MIDI off, level to zero",
         [&] {
             manager().activity->midi = false;
             slot().meter->clipping = false;
             slot().meter->level = 0.0f;
         }},
        {"DSP load high", [&] { manager().loadMonitor->dsp = 0.95; }},
        // Everything moves: the pictures beneath are taken again.
        {"wider window, then a level",
         [&] {
             window.resize(window.width() + 60, window.height());
             settle();
             slot().meter->level = 0.8f;
             manager().activity->midi = true;
             manager().loadMonitor->dsp = 0.42;
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        settle();
        const QImage shown = onScreen();
        const QImage fresh = redrawn();
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_TRUE(shown == fresh);
    }
}

} // namespace
} // namespace tn::uitest
