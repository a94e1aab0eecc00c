#include "support/jack_server.h"

#include "platform/jack/jack_client.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tn::testing {

namespace {

void quiet(const char*) {}

// TN_JACK_VERBOSE=1 keeps jackd's log file and libjack's messages of the test's own clients.
bool verbose() { return getenv("TN_JACK_VERBOSE") != nullptr; }

bool exitedWithin(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

std::string JackServer::uniqueName() {
    static std::atomic<int> counter{0};
    return "tn-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

JackServer::JackServer() : JackServer(Options{}) {}

JackServer::JackServer(Options options) : options_(options), name_(uniqueName()) {
    logPath_ = "/tmp/" + name_ + "-jackd.log";
}

JackServer::~JackServer() {
    stop(SIGTERM);
    if (!verbose())
        unlink(logPath_.c_str());
}

bool JackServer::takeSlot(double timeoutSeconds) {
    constexpr int kSlots = 6;
    if (slotFd_ >= 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        for (int i = 0; i < kSlots; ++i) {
            const std::string path = "/tmp/tn-jackd-slot-" + std::to_string(i) + ".lock";
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                slotFd_ = fd;
                return true;
            }
            close(fd);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void JackServer::releaseSlot() {
    if (slotFd_ >= 0) {
        close(slotFd_); // releases the lock
        slotFd_ = -1;
    }
}

bool JackServer::spawn() {
    const std::string rate = std::to_string(options_.rate);
    const std::string period = std::to_string(options_.period);
    std::vector<std::string> args = {"jackd", "-n", name_, "-d", "dummy", "-r", rate, "-p", period};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int rc = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        pid_ = -1;
    return rc == 0;
}

bool JackServer::start(double timeoutSeconds) {
    if (running())
        return true;
    if (!verbose()) {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
    }
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    // Waiting for a slot may take as long as other test processes run their servers.
    if (!takeSlot(120)) {
        whyNot_ = "no JACK server slot became free";
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (!spawn()) {
            whyNot_ = "jackd could not be started (is jackd2 installed?)";
            releaseSlot();
            return false;
        }
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (waitReachable(std::max(left, 0.5)))
            return true;
        // Servers of other users count against JACK's limit too; wait for one to end.
        const std::string printed = log();
        endProcess(SIGKILL);
        if (printed.find("Too many servers") == std::string::npos || std::chrono::steady_clock::now() >= deadline) {
            whyNot_ = "jackd did not come up: " + printed;
            releaseSlot();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool JackServer::waitReachable(double timeoutSeconds) const {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        if (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                return false; // jackd gave up
        }
        // Through the product's own opening (JACK_DEFAULT_SERVER names this server): a plain
        // jack_client_open after a server died would free the process's other clients.
        if (auto probe = openJackClient("tn-probe")) {
            closeJackClient(*probe);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int JackServer::endProcess(int signal) {
    if (pid_ <= 0)
        return signal;
    kill(pid_, signal);
    if (!exitedWithin(pid_, 5)) {
        kill(pid_, SIGKILL);
        exitedWithin(pid_, 5);
        signal = SIGKILL;
    }
    pid_ = -1;
    return signal;
}

void JackServer::stop(int signal) {
    if (pid_ <= 0)
        return;
    removeLeftovers(endProcess(signal) == SIGKILL);
    releaseSlot();
}

// A jackd that ends while clients are connected leaves their semaphores in /dev/shm; a killed one
// also its socket and shared memory. Socket and semaphores carry the server name; the shared
// memory is released by the next server that starts, so after a kill start one under the same
// name and end it properly.
void JackServer::removeLeftovers(bool killed) {
    if (DIR* dir = opendir("/dev/shm")) {
        std::vector<std::string> doomed;
        while (dirent* e = readdir(dir)) {
            const std::string n = e->d_name;
            if (n.rfind("jack_" + name_ + "_", 0) == 0 || (n.rfind("jack_sem.", 0) == 0 && n.find("_" + name_ + "_") != std::string::npos))
                doomed.push_back("/dev/shm/" + n);
        }
        closedir(dir);
        for (auto& path : doomed)
            unlink(path.c_str());
    }
    if (!killed)
        return;
    JackServer sweeper(options_);
    sweeper.name_ = name_;
    sweeper.slotFd_ = slotFd_; // our slot: the sweeper runs in our place
    if (sweeper.start(5))
        sweeper.endProcess(SIGTERM);
    slotFd_ = sweeper.slotFd_; // -1 when the sweeper gave it up
    sweeper.slotFd_ = -1;
}

std::string JackServer::log() const {
    std::ifstream in(logPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace tn::testing
