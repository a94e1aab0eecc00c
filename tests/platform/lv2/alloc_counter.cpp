#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TN_ALLOC_COUNTER_OFF 1
#endif

#ifndef TN_ALLOC_COUNTER_OFF
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

#endif

namespace {

std::atomic<uint64_t> gCount{0};
// initial-exec: reading it never allocates (no lazy TLS set-up inside malloc).
__attribute__((tls_model("initial-exec"))) thread_local bool tCounting = false;

[[maybe_unused]] inline void note() {
    if (tCounting) gCount.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

namespace tn::testing {
#ifdef TN_ALLOC_COUNTER_OFF
bool AllocCounter::available() { return false; }
#else
bool AllocCounter::available() { return true; }
#endif
void AllocCounter::startCountingThisThread() { tCounting = true; }
void AllocCounter::stopCountingThisThread() { tCounting = false; }
uint64_t AllocCounter::count() { return gCount.load(std::memory_order_relaxed); }
void AllocCounter::reset() { gCount.store(0, std::memory_order_relaxed); }
} // namespace tn::testing

#ifndef TN_ALLOC_COUNTER_OFF
extern "C" {

void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    note();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
    note();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    note();
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"
#endif
