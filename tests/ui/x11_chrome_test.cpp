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
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", n.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The process that holds the display's lock (the X server writes its pid there).
pid_t lockOwner(const std::string& n) {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/.X%s-lock", n.c_str());
    FILE* lock = std::fopen(path, "r");
    if (!lock)
        return -1;
    long owner = -1;
    if (std::fscanf(lock, "%ld", &owner) != 1)
        owner = -1;
    std::fclose(lock);
    return static_cast<pid_t>(owner);
}

// Xvfb on a free display number, stopped at exit. Tests run in parallel, each with its own
// server: a number whose lock another server holds makes ours exit, and the next is tried.
struct PrivateX {
    pid_t pid = -1;
    std::string display;

    PrivateX() {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        const int first = 200 + static_cast<int>(getpid() % 500);
        for (int n = first; n < first + 40 && display.empty(); ++n)
            if (start(std::to_string(n)))
                display = ":" + std::to_string(n);
    }
    ~PrivateX() { stop(); }

    bool start(const std::string& number) {
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            const std::string name = ":" + number;
            execl("/usr/bin/Xvfb", "Xvfb", name.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready when it answers; gone when the number was taken.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            if (accepts(number) && lockOwner(number) == pid)
                return true;
            usleep(20000);
        }
        stop();
        return false;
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
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "no private X server";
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
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0)
            listing = true;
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
