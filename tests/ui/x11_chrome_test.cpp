// The window chrome on a real X server: every themed window asks the window manager for the
// dark variant of its decorations (_GTK_THEME_VARIANT = "dark"), also after its native window
// is recreated. Runs on a private Xvfb; skipped where Xvfb is not installed.
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/theme.h"
#include "ui_fixture.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whether an X server accepts connections on display number `n`.
bool accepts(const std::string& n) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", n.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Xvfb on a display number it picks itself, stopped at exit. Servers of other tests may be
// starting at the same moment, so a server that does not answer is replaced (three tries).
struct PrivateX {
    pid_t pid = -1;
    std::string display;

    PrivateX() {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        for (int attempt = 0; attempt < 3 && display.empty(); ++attempt) {
            const std::string number = start();
            if (!number.empty() && accepts(number)) display = ":" + number;
            else stop();
        }
    }
    ~PrivateX() { stop(); }

    std::string start() {
        int fds[2];
        if (pipe(fds) != 0) return {};
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, STDERR_FILENO);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                  "1280x1024x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char text[32] = {};
        const ssize_t n = pid > 0 ? read(fds[0], text, sizeof text - 1) : -1;
        close(fds[0]);
        if (n <= 0) return {};
        std::string number(text, static_cast<size_t>(n));
        number.erase(number.find_last_not_of("\n ") + 1);
        return number;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

} // namespace

namespace tn::uitest {
namespace {

struct X11ChromeTest : UIFixture {
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no private X server";
    }
};

TEST_F(X11ChromeTest, MainAndHelpWindowsAskForDarkDecorations) {
    create();
    ui::MainWindow window(host.manager);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(ui::hasDarkVariantProperty(&window));

    ui::HelpWindow* help = ui::HelpWindow::open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    EXPECT_TRUE(ui::hasDarkVariantProperty(help));
    delete help;
}

TEST_F(X11ChromeTest, ARecreatedNativeWindowAsksAgain) {
    create();
    ui::MainWindow window(host.manager);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The platform throws the X window away and makes a new one for the same widget.
    window.hide();
    window.windowHandle()->destroy();
    EXPECT_FALSE(ui::hasDarkVariantProperty(&window));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(ui::hasDarkVariantProperty(&window));
}

} // namespace
} // namespace tn::uitest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Discovery only lists the tests: no server for that.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
    PrivateX x;
    if (!listing && !x.display.empty()) {
        qputenv("DISPLAY", QByteArray::fromStdString(x.display));
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
