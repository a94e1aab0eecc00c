#include "platform/memory_lock.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tn {
namespace {

// A field of /proc/self/status or /proc/self/smaps_rollup, in kB.
long procKb(const char* file, const char* field) {
    std::ifstream in(file);
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// Runs `body` in a child process (locks and limits stay there) and returns its exit status.
template <class Body> int inChild(Body body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// Takes CAP_IPC_LOCK out of this process's effective capabilities (root keeps it otherwise).
bool dropIpcLock() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective &= ~CAP_TO_MASK(CAP_IPC_LOCK);
    return syscall(SYS_capset, &header, data) == 0;
}

TEST(MemoryLock, UnderALimitNothingIsLocked) {
    EXPECT_EQ(inChild([] {
                  const rlimit small{64 * 1024, 64 * 1024};
                  if (setrlimit(RLIMIT_MEMLOCK, &small) != 0 || !dropIpcLock() || mayLockWithoutLimit())
                      return 1;
                  if (lockEveryTouchedPage())
                      return 2;
                  return procKb("/proc/self/status", "VmLck") == 0 ? 0 : 3;
              }),
              0);
}

// Without a limit what is touched afterwards is locked, and what is only reserved is not read in.
TEST(MemoryLock, WithoutALimitTouchedPagesStayAndNothingIsReadInAhead) {
    constexpr int kCannotLift = 77;
    const int status = inChild([] {
        // Unlimited, or limited to nothing but with CAP_IPC_LOCK (root in a container that may
        // not raise limits): a page then still locks.
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY}, nothing{0, 0};
        static char page[4096];
        if (setrlimit(RLIMIT_MEMLOCK, &none) != 0 &&
            (setrlimit(RLIMIT_MEMLOCK, &nothing) != 0 || mlock(page, sizeof page) != 0))
            return kCannotLift;
        if (!lockEveryTouchedPage())
            return 1;
        constexpr size_t kTouched = 16u << 20, kReserved = 256u << 20;
        const long residentBefore = procKb("/proc/self/status", "VmRSS");
        void* reserved = mmap(nullptr, kReserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (reserved == MAP_FAILED)
            return 2;
        if (procKb("/proc/self/status", "VmRSS") - residentBefore > 4096)
            return 3; // read in ahead
        // Each page written (through volatile, so the writes stay).
        auto* touched = static_cast<volatile char*>(
            mmap(nullptr, kTouched, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (touched == MAP_FAILED)
            return 4;
        for (size_t at = 0; at < kTouched; at += 4096)
            touched[at] = 1;
        // Resident and locked (VmLck counts every page of a locked mapping, touched or not).
        if (procKb("/proc/self/smaps_rollup", "Locked") < static_cast<long>(kTouched >> 10))
            return 5;
        munmap(const_cast<char*>(touched), kTouched);
        munmap(reserved, kReserved);
        return 0;
    });
    if (status == kCannotLift)
        GTEST_SKIP() << "locked memory is limited here (no CAP_IPC_LOCK, no audio limits)";
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace tn
