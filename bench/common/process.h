#pragma once
// Child processes of a benchmark: started with an environment of their own, their standard
// output and error read line by line with the moment each line arrived, their CPU time read from
// /proc/<pid>/stat, and ended with SIGTERM (then SIGKILL). Main thread of the benchmark, except
// the reader thread inside.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tn::bench {

using Clock = std::chrono::steady_clock;

// Seconds from `from` to `to`.
inline double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

struct SpawnOptions {
    std::vector<std::string> argv;
    // Set (or replaced) in the child's environment; the rest is inherited.
    std::map<std::string, std::string> env;
    std::vector<std::string> unsetEnv;
    // Keep a pipe to the child's standard input open until stop() (jalv ends on end of input);
    // otherwise the child reads /dev/null.
    bool holdStdin = false;
    // Each line the child prints is also appended here when not empty.
    std::string logPath;
    // Descriptors passed to the child as they are (for Xvfb's -displayfd).
    std::vector<int> passFds;
};

class Process {
public:
    struct Line {
        Clock::time_point at;
        std::string text;
    };

    // None (and `error` set) when the program could not be started.
    static std::unique_ptr<Process> start(const SpawnOptions& options, std::string& error);
    // Sends `signal` to every child started here that has not been reaped; async-signal-safe,
    // for a benchmark that is itself ended by a signal.
    static void signalAll(int signal);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point startedAt() const { return started_; }
    // False once the child has exited (reaps it).
    bool alive();
    // The exit status (or 128 + signal) once it has exited.
    std::optional<int> exitStatus() const { return status_; }
    // The same per thread: thread id to (name, seconds), the seconds from the scheduler's
    // nanosecond count (/proc/.../schedstat) where there is one.
    struct ThreadTime {
        std::string name;
        double seconds = 0;
        bool realtime = false; // scheduled SCHED_FIFO or SCHED_RR (JACK's process threads)
        // Voluntary plus involuntary context switches so far: about one per wake-up.
        uint64_t switches = 0;
    };
    std::map<pid_t, ThreadTime> threadCPU() const;

    // The first line that contains `text`, waiting up to `timeoutSeconds` for it.
    std::optional<Line> waitForLine(const std::string& text, double timeoutSeconds);
    std::vector<Line> lines() const;
    std::string output() const;

    // Closes the held standard input, sends SIGTERM, waits up to `seconds`, then SIGKILL.
    // Returns the exit status.
    int stop(double seconds = 5);

private:
    Process() = default;
    void readLoop(int fd);
    void reap(bool block);

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    Clock::time_point started_;
    std::optional<int> status_;
    std::string logPath_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    std::thread reader_;
};

// Runs a command to its end (up to `timeoutSeconds`), with its output discarded; its exit status,
// or -1 when it could not be started or did not end in time.
int runCommand(const std::vector<std::string>& argv, double timeoutSeconds = 10,
               const std::map<std::string, std::string>& env = {});

// Whether `program` is found on PATH.
bool onPath(const std::string& program);

// A fresh temporary folder (removed with its contents by the destructor).
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tn-bench");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Median and worst of a list (0 for an empty one).
double median(std::vector<double> values);
double worst(const std::vector<double>& values);

} // namespace tn::bench
