/*
 * Runs a private Xvfb and drives it as a client. Starting launches the server through Process,
 * reads the display number it reports over a pipe, and proves the display usable by opening it
 * once. That display name is what the window search connects to and what the xdotool commands get
 * in their environment, so start() has to succeed before the other calls. When it fails, whyNot_
 * holds the reason.
 */
#include "common/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tn::bench {

namespace {

// The window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME.
std::string windowTitle(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so up to 4096 bytes are read. A missing or empty property
    // falls through to WM_NAME.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty())
            return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
} // windows may vanish while we look

} // namespace

XServer::~XServer() {
    if (xvfb_)
        xvfb_->stop(2);
}

bool XServer::start(double timeoutSeconds) {
    if (!onPath("Xvfb")) {
        whyNot_ = "Xvfb is not installed (package xvfb)";
        return false;
    }
    // Xvfb picks a free display and writes its number to this descriptor.
    int fds[2];
    // Both ends are close-on-exec, but passFds lets the write end through under the same number,
    // so the number given in argv is valid in the child.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        whyNot_ = "pipe failed";
        return false;
    }
    SpawnOptions options;
    options.argv = {"Xvfb",    "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                    "-screen", "0",          "1280x800x24"};
    options.passFds = {fds[1]};
    std::string error;
    xvfb_ = Process::start(options, error);
    // With the parent's copy closed, read() returns 0 if Xvfb exits without reporting, and the
    // loop below ends before the deadline.
    close(fds[1]);
    if (!xvfb_) {
        close(fds[0]);
        whyNot_ = "Xvfb could not be started: " + error;
        return false;
    }
    std::string number;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // The number may arrive in pieces, so reading goes on until the newline: "1", then "2" and a
    // newline, give display ":12". The 50 ms poll lets the deadline be checked while nothing
    // arrives.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char c[16];
            const ssize_t n = read(fds[0], c, sizeof c);
            if (n <= 0)
                break;
            number.append(c, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty()) {
        whyNot_ = "Xvfb did not report a display: " + xvfb_->output();
        return false;
    }
    display_ = ":" + number;
    if (Display* d = XOpenDisplay(display_.c_str())) {
        XCloseDisplay(d);
        return true;
    }
    whyNot_ = "cannot open display " + display_;
    return false;
}

std::optional<unsigned long> XServer::waitForWindow(const std::string& title, double timeoutSeconds) {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display)
        return std::nullopt;
    // Xlib's default handler ends the program on a protocol error, such as one for a window
    // destroyed between the query and the look at it. The handler is process-wide, so the previous
    // one is put back afterwards.
    auto previous = XSetErrorHandler(ignoreErrors);
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    std::optional<unsigned long> found;
    while (!found && Clock::now() < deadline) {
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes;
                // Only direct children of the root are looked at, and the title must match
                // exactly. Testing the map state first spares hidden windows the title requests.
                if (XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable && windowTitle(display, children[i]) == title)
                    found = children[i];
            }
            if (children)
                XFree(children);
        }
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

// --sync makes xdotool wait until the focus has moved; without it the key could go to another
// window.
bool XServer::focusAndPress(unsigned long window, const std::string& key) {
    const std::map<std::string, std::string> env{{"DISPLAY", display_}};
    if (runCommand({"xdotool", "windowfocus", "--sync", std::to_string(window)}, 10, env) != 0)
        return false;
    return press(key);
}

// The key goes to whichever window has the focus. False covers an xdotool that is missing, fails
// or takes over 10 seconds.
bool XServer::press(const std::string& key) {
    return runCommand({"xdotool", "key", key}, 10, {{"DISPLAY", display_}}) == 0;
}

} // namespace tn::bench
