#pragma once
// Counts heap allocations made by threads that have switched counting on. malloc, calloc,
// realloc and the aligned allocators of this executable are replaced (operator new goes
// through malloc), so allocations inside plug-in libraries count as well.
#include <cstdint>

namespace tn::testing {

struct AllocCounter {
    // False in sanitiser builds, whose allocator cannot be replaced.
    static bool available();
    // The calling thread's allocations count from now on (render thread, in a notification).
    static void startCountingThisThread();
    static void stopCountingThisThread();
    // Allocations made by counting threads since the last reset.
    static uint64_t count();
    static void reset();
};

} // namespace tn::testing
