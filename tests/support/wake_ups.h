#pragma once
// How often threads have gone to sleep: their voluntary context switches, from /proc. Each
// wake-up of a thread ends in one, so the difference over a while counts the wake-ups.
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace tn::testing {

enum class Threads { named, allBut };

// Summed over the threads of process `pid` (this process by default): over those named `thread`
// (every thread when it is empty), or over all but those; -1 when no thread counted.
inline long sleepsSoFar(pid_t pid = getpid(), const std::string& thread = {}, Threads which = Threads::named) {
    const std::string root = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(root.c_str());
    if (!tasks)
        return -1;
    long result = -1;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string dir = root + "/" + e->d_name;
        if (!thread.empty()) {
            std::ifstream comm(dir + "/comm");
            std::string name;
            std::getline(comm, name);
            if ((name == thread) != (which == Threads::named))
                continue;
        }
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                result = (result < 0 ? 0 : result) + std::stol(line.substr(line.find(':') + 1));
    }
    closedir(tasks);
    return result;
}

// The sleeps of this process's thread `thread` once it has gone quiet: the count no longer
// moves over 20 ms (it is given up on after a second).
inline long sleepsOnceStill(const std::string& thread) {
    long sleeps = sleepsSoFar(getpid(), thread);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long now = sleepsSoFar(getpid(), thread);
        if (now == sleeps)
            break;
        sleeps = now;
    }
    return sleeps;
}

} // namespace tn::testing
