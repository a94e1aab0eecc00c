#pragma once
// A private X server for tests that need real X11 windows: Xvfb on a display number it picks
// itself (-displayfd), stopped with the test process (also when the test dies).
#include <string>
#include <sys/types.h>

namespace tn::editortest {

class Xvfb {
public:
    // Starts the server and waits until it accepts clients; running() tells whether it did.
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    // ":N"
    const std::string& display() const { return display_; }
    // Why it is not running.
    const std::string& problem() const { return problem_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string problem_;
};

} // namespace tn::editortest
