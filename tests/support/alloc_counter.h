#pragma once
// Allocation interposer for tests: counts every allocation and free (operator new/delete, malloc,
// calloc, realloc, the aligned forms, free) per thread. Add tests/support/alloc_counter.cpp to a
// test executable's SOURCES; its definitions replace the C library's for that executable.
//
// Sanitizer builds keep the sanitizer's own allocator: there the counter is inactive and tests
// that rely on it should skip.
//
// Every function here is safe on a real-time thread: no allocation, no lock.
#include <cstdint>

namespace tn::test {

struct AllocCounts {
    uint64_t allocations = 0;
    uint64_t frees = 0;
    bool operator==(const AllocCounts&) const = default;
};

class AllocCounter {
public:
    static constexpr int kMaxTrackedThreads = 64;

    // False when the interposer is compiled out (sanitizer builds).
    static bool active();
    // Counts of the calling thread since it started.
    static AllocCounts thisThread();
    // From now on the calling thread's counts are also kept in a slot other threads can read.
    // Returns the slot (the same one when called again), or -1 when all slots are taken.
    static int trackThisThread();
    // Counts of a tracked thread since it called trackThisThread().
    static AllocCounts tracked(int slot);
    // All threads together since the process started.
    static AllocCounts total();

    // Scoped counting: between start and stop on a thread, its allocations and frees are added
    // to one process-wide count (e.g. started in a pre-render and stopped in a post-render
    // notification).
    static bool available() { return active(); }
    static void startCountingThisThread();
    static void stopCountingThisThread();
    static uint64_t count();
    static void reset();
};

} // namespace tn::test
