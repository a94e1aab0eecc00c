/*
 * Runs child programs and watches them. A spawn ties the child's output and error to one pipe,
 * whose read end goes to a reader thread that turns bytes into timestamped lines under a mutex.
 * The calling thread polls for those lines or for the child's end, and the exit status is
 * collected once and kept. Stopping closes the held input, signals, reaps, then joins the reader.
 * A global table of unreaped pids lets a signal handler reach the children.
 */
#include "common/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tn::bench {

namespace {

// Inherited entries to be replaced or unset are dropped before the requested ones are appended, so
// with DISPLAY set to :5 an inherited DISPLAY=:0 goes and DISPLAY=:5 is added. A name in both
// lists ends up set.
std::vector<std::string> childEnvironment(const SpawnOptions& options) {
    std::vector<std::string> result;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (options.env.count(name) ||
            std::find(options.unsetEnv.begin(), options.unsetEnv.end(), name) != options.unsetEnv.end())
            continue;
        result.push_back(std::move(entry));
    }
    for (auto& [name, value] : options.env)
        result.push_back(name + "=" + value);
    return result;
}

// The result borrows the strings' buffers, so they must outlive it and stay unmodified until the
// spawn. The null entry marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// The children not yet reaped, for signalAll(); a slot holds 0 when free.
std::atomic<pid_t> live[64];

// Claims the first free slot by compare-and-swap. `free` is reset for each slot because a failed
// exchange overwrites it with the slot's value. With all 64 taken, the pid is not recorded and
// signalAll() does not reach it.
void remember(pid_t pid) {
    for (auto& slot : live) {
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, pid))
            return;
    }
}

void forget(pid_t pid) {
    for (auto& slot : live) {
        pid_t was = pid;
        if (slot.compare_exchange_strong(was, 0))
            return;
    }
}

} // namespace

std::unique_ptr<Process> Process::start(const SpawnOptions& options, std::string& error) {
    // in[1] stays -1 when no input is held, which stop() takes as nothing to close.
    int out[2], in[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children, where a stray copy of the write end
    // would hold off the reader's end of file. The dup2 copies on 0, 1 and 2 do not carry the
    // flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (options.holdStdin && pipe2(in, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.holdStdin)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // dup2 onto itself clears close-on-exec, so the child keeps the descriptor.
    for (int fd : options.passFds)
        posix_spawn_file_actions_adddup2(&actions, fd, fd);

    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = childEnvironment(options);
    auto argv = pointers(args);
    auto envp = pointers(env);
    auto process = std::unique_ptr<Process>(new Process());
    process->started_ = Clock::now();
    const int rc =
        posix_spawnp(&process->pid_, args.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end must go too, or the reader would never see end of file.
    close(out[1]);
    if (options.holdStdin)
        close(in[0]);
    if (rc != 0) {
        error = args.front() + ": " + std::strerror(rc);
        close(out[0]);
        if (options.holdStdin)
            close(in[1]);
        return nullptr;
    }
    remember(process->pid_);
    process->stdinFd_ = in[1];
    // Set before the thread starts, since readLoop() reads it without a lock.
    process->logPath_ = options.logPath;
    process->reader_ = std::thread([p = process.get(), fd = out[0]] { p->readLoop(fd); });
    return process;
}

Process::~Process() {
    stop(2);
    if (reader_.joinable())
        reader_.join();
}

// Bytes gather in `pending` until a newline completes a line: if one read brings "ab" and the next
// "c", newline, "d", newline, the lines are "abc" and "d", both stamped with the second read's
// time. An unfinished last line is stamped when the input ends.
void Process::readLoop(int fd) {
    std::ofstream log;
    if (!logPath_.empty())
        log.open(logPath_, std::ios::app);
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const auto now = Clock::now();
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Without a log path the stream is unopened yet tests good; the first write fails and
            // sets its error state, so later lines skip it. Writing before the mutex is taken
            // keeps disk delays from holding up waitForLine().
            if (log)
                log << text << '\n' << std::flush;
            std::lock_guard g(mutex_);
            lines_.push_back({now, std::move(text)});
        }
    }
    if (!pending.empty()) {
        std::lock_guard g(mutex_);
        lines_.push_back({Clock::now(), pending});
    }
    close(fd);
}

// Free slots must be skipped: kill() with pid 0 would signal the caller's own process group.
void Process::signalAll(int signal) {
    for (auto& slot : live)
        if (const pid_t pid = slot.load(); pid > 0)
            kill(pid, signal);
}

// A child can be waited for only once, so the result stays in status_ and later calls return at
// once. Exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137, and ECHILD gives -1.
// Without `block`, a running child leaves status_ empty.
void Process::reap(bool block) {
    if (pid_ <= 0 || status_)
        return;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_)
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else if (r < 0 && errno == ECHILD)
        status_ = -1;
    if (status_)
        forget(pid_);
}

bool Process::alive() {
    reap(false);
    return pid_ > 0 && !status_;
}

namespace {

// utime + stime of a /proc stat file, in seconds; its name (field 2) into `name` and whether its
// scheduling policy (field 41) is a real-time one into `realtime`, when given.
double statSeconds(const std::string& path, std::string* name = nullptr, bool* realtime = nullptr) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = text.find('(');
    if (name && open != std::string::npos && text.rfind(')') != std::string::npos)
        *name = text.substr(open + 1, text.rfind(')') - open - 1);
    // The command name (field 2) may hold spaces; the fields after it follow the last ')'.
    const size_t close = text.rfind(')');
    // An unreadable file gives empty text and so -1, which makes threadCPU() leave the thread out.
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 onwards: state is the 1st here, utime the 12th, stime the 13th, policy the 39th.
    for (int i = 1; i <= 39 && fields >> field; ++i) {
        if (i == 12)
            utime = std::stoull(field);
        if (i == 13)
            stime = std::stoull(field);
        if (i == 39 && realtime)
            *realtime = field == "1" || field == "2";
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace

std::map<pid_t, Process::ThreadTime> Process::threadCPU() const {
    std::map<pid_t, ThreadTime> result;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string tid = entry.path().filename().string();
        ThreadTime t;
        t.seconds = statSeconds(tasks + "/" + tid + "/stat", &t.name, &t.realtime);
        // The scheduler's own count, in nanoseconds, where the kernel keeps it: the clock ticks
        // of the stat file are 10 ms apart, as long as a whole second of a quiet thread's work.
        std::ifstream schedstat(tasks + "/" + tid + "/schedstat");
        // Only the first number of schedstat, the time on the CPU, is read: 2500000 becomes 0.0025
        // s.
        unsigned long long ran = 0;
        if (t.seconds >= 0 && schedstat >> ran)
            t.seconds = static_cast<double>(ran) * 1e-9;
        // The voluntary and the nonvoluntary line both contain this text, so their counts add up.
        std::ifstream status(tasks + "/" + tid + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                t.switches += std::stoull(line.substr(line.find(':') + 1));
        if (t.seconds >= 0)
            result[static_cast<pid_t>(std::stol(tid))] = t;
    }
    return result;
}

// Searches from the first line on every pass, so a line that came before the call matches too, and
// asking again gives the same line. The returned `at` is the reader's stamp, so the polling
// interval does not blur it.
std::optional<Process::Line> Process::waitForLine(const std::string& text, double timeoutSeconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        {
            std::lock_guard g(mutex_);
            for (auto& line : lines_)
                if (line.text.find(text) != std::string::npos)
                    return line;
        }
        if (Clock::now() >= deadline || !alive())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look: the line may have come with the child's end.
    std::lock_guard g(mutex_);
    for (auto& line : lines_)
        if (line.text.find(text) != std::string::npos)
            return line;
    return std::nullopt;
}

std::vector<Process::Line> Process::lines() const {
    std::lock_guard g(mutex_);
    return lines_;
}

std::string Process::output() const {
    std::string text;
    for (auto& line : lines())
        text += line.text + "\n";
    return text;
}

// May be called again, as the destructor does: the input is closed once, a reaped child is not
// signalled, and the kept status is returned.
int Process::stop(double seconds) {
    if (stdinFd_ >= 0) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ <= 0)
        return -1;
    if (alive()) {
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (alive() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (alive()) {
            kill(pid_, SIGKILL);
            reap(true);
        }
    }
    // The reader ends at end of file, so once it is joined lines() and output() are complete.
    if (reader_.joinable())
        reader_.join();
    return status_.value_or(-1);
}

int runCommand(const std::vector<std::string>& argv, double timeoutSeconds,
               const std::map<std::string, std::string>& env) {
    SpawnOptions options;
    options.argv = argv;
    options.env = env;
    std::string error;
    auto process = Process::start(options, error);
    if (!process)
        return -1;
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // The child is checked before the deadline, so a command that has just ended still gives its
    // own status.
    while (process->alive()) {
        if (Clock::now() >= deadline) {
            process->stop(1);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return process->exitStatus().value_or(-1);
}

bool onPath(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp() fills in the X's in place, hence the writable string. On failure path_ stays empty
    // and the destructor removes nothing.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (const char* made = mkdtemp(pattern.data()))
        path_ = made;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

// Takes a copy because it sorts: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and {5, 1, 3} gives the
// middle value, 3.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double worst(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace tn::bench
