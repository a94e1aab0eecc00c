#pragma once
// Keeps memory the render thread touches resident, so a cycle never waits for a page to come back
// from swap. Best effort: beyond RLIMIT_MEMLOCK the kernel refuses and nothing else changes.
// Main thread (where buffers are made), never the render thread.
#include <cstddef>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace tn {

inline void lockInMemory(const void* data, size_t bytes) noexcept {
    if (data && bytes)
        (void)mlock(data, bytes);
}

template <class T> void lockInMemory(const std::vector<T>& values) noexcept {
    lockInMemory(values.data(), values.size() * sizeof(T));
}

// Whether this process may lock any amount of memory: RLIMIT_MEMLOCK is unlimited (the limits an
// audio group is usually given) or it holds CAP_IPC_LOCK, which lifts the limit.
inline bool mayLockWithoutLimit() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective & CAP_TO_MASK(CAP_IPC_LOCK)) != 0;
}

// Where memory may be locked without limit, every page the process has touched or touches from
// now on stays resident: the plug-in's code and heap and libjack's too, not only the buffers
// locked above. MCL_ONFAULT locks a page when it is first touched, so nothing is read in ahead
// and the resident size stays what it would be. Under a limit nothing changes (with MCL_FUTURE
// an allocation would fail once the limit was reached) and the buffers above are still locked
// one by one. Once, on the main thread, before any render thread starts. True when the process
// is locked.
inline bool lockEveryTouchedPage() noexcept {
    return mayLockWithoutLimit() && mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0;
}

} // namespace tn
