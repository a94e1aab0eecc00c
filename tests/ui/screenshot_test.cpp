// Pictures of the windows as a user sees them, in English and Polish, written into
// <build>/screenshots for review: the main window stopped, the main window running with an
// instrument, MIDI activity and the transport playing, and the user guide.
#include "ui/content_view.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui_fixture.h"

#include <QDir>
#include <QScrollArea>

namespace tn::uitest {
namespace {

QString shotPath(const QString& name) {
    QDir().mkpath(QStringLiteral(TN_SCREENSHOT_DIR));
    return QStringLiteral(TN_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

struct ScreenshotTest : UIFixture, ::testing::WithParamInterface<bool> {
    const bool polish = GetParam();
    QString suffix() const { return polish ? QStringLiteral("-pl") : QStringLiteral("-en"); }

    ScreenshotTest() {
        Lang::overrideForTesting(polish);
        host.midi.addSource(7, std::string("Keystation 49"));
        host.midi.addSource(8, std::string("Midi Through Port-0"));
    }

    void save(QWidget& widget, const QString& name) {
        const QImage image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(shotPath(name + suffix()))) << name.toStdString();
    }
};

TEST_P(ScreenshotTest, MainWindowStopped) {
    create();
    slot().pluginID = manager().plugins.get().front().id;
    ui::MainWindow window(host.manager);
    ASSERT_TRUE(showActive(window));
    settle();
    EXPECT_EQ(window.width(), 480);
    save(window, "main-stopped");
}

TEST_P(ScreenshotTest, MainWindowRunning) {
    create();
    manager().transport->syncEnabled = true;
    slot().sourceUID = std::optional<int32_t>(7);
    slot().gainDb = -6.0f;
    ui::MainWindow window(host.manager);
    ASSERT_TRUE(showActive(window));
    startWithInstrument();
    ASSERT_EQ(slot().status.get().kind, SlotStatus::Kind::running);
    manager().transport->play();
    manager().transport->bar = 3;
    manager().transport->beatInBar = 2;
    slot().meter->level = 0.62f;
    manager().activity->midi = true;
    manager().loadMonitor->dsp = 0.23;
    settle();
    save(window, "main-running");
}

TEST_P(ScreenshotTest, HelpWindow) {
    ui::HelpWindow* help = ui::HelpWindow::open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    settle();
    save(*help, "help");
    // The whole guide in one picture: the window as tall as its content.
    QWidget* page = help->view()->widget();
    help->resize(600, page->heightForWidth(help->view()->viewport()->width()) + 24);
    settle();
    save(*help, "help-full");
    delete help;
}

INSTANTIATE_TEST_SUITE_P(Languages, ScreenshotTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Polish" : "English"; });

} // namespace
} // namespace tn::uitest
