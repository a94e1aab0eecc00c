#pragma once
// A virtual X display of the benchmark's own (Xvfb on a free display number, no TCP), a way to
// see the moment a window with a given title is mapped, and key presses through xdotool.
// Main thread of the benchmark.
#include "common/process.h"

#include <memory>
#include <optional>
#include <string>

namespace tn::bench {

class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Starts Xvfb and waits until it accepts clients. False (see whyNot()) otherwise.
    bool start(double timeoutSeconds = 10);
    // ":N"
    const std::string& display() const { return display_; }
    const std::string& whyNot() const { return whyNot_; }

    // Waits until a viewable top-level window whose title is `title` exists; its id, or none.
    std::optional<unsigned long> waitForWindow(const std::string& title, double timeoutSeconds);
    // Gives the window the keyboard focus, then presses and releases `key` (an xdotool key name).
    bool focusAndPress(unsigned long window, const std::string& key);
    bool press(const std::string& key);

private:
    std::unique_ptr<Process> xvfb_;
    std::string display_;
    std::string whyNot_;
};

} // namespace tn::bench
