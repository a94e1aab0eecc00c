#include "support/alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TN_ALLOC_COUNTER_OFF 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TN_ALLOC_COUNTER_OFF 1
#endif
#endif

namespace tn::test {

namespace {

struct Slot {
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> frees{0};
};

// Plain, zero-initialised thread-locals: reading them never allocates (static TLS of the executable).
thread_local uint64_t tlsAllocations;
thread_local uint64_t tlsFrees;
thread_local int tlsSlot = -1;
thread_local bool tlsCounting;

Slot gSlots[AllocCounter::kMaxTrackedThreads];
std::atomic<int> gNextSlot{0};
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gFrees{0};
std::atomic<uint64_t> gScoped{0};

[[maybe_unused]] inline void countAllocation() {
    ++tlsAllocations;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (tlsSlot >= 0)
        gSlots[tlsSlot].allocations.fetch_add(1, std::memory_order_relaxed);
    if (tlsCounting)
        gScoped.fetch_add(1, std::memory_order_relaxed);
}

[[maybe_unused]] inline void countFree() {
    ++tlsFrees;
    gFrees.fetch_add(1, std::memory_order_relaxed);
    if (tlsSlot >= 0)
        gSlots[tlsSlot].frees.fetch_add(1, std::memory_order_relaxed);
    if (tlsCounting)
        gScoped.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

bool AllocCounter::active() {
#ifdef TN_ALLOC_COUNTER_OFF
    return false;
#else
    return true;
#endif
}

AllocCounts AllocCounter::thisThread() {
    return {tlsAllocations, tlsFrees};
}

int AllocCounter::trackThisThread() {
    if (tlsSlot >= 0)
        return tlsSlot;
    int slot = gNextSlot.fetch_add(1);
    if (slot >= kMaxTrackedThreads)
        return -1;
    tlsSlot = slot;
    return slot;
}

AllocCounts AllocCounter::tracked(int slot) {
    if (slot < 0 || slot >= kMaxTrackedThreads)
        return {};
    return {gSlots[slot].allocations.load(std::memory_order_relaxed),
            gSlots[slot].frees.load(std::memory_order_relaxed)};
}

AllocCounts AllocCounter::total() {
    return {gAllocations.load(std::memory_order_relaxed), gFrees.load(std::memory_order_relaxed)};
}

void AllocCounter::startCountingThisThread() {
    tlsCounting = true;
}

void AllocCounter::stopCountingThisThread() {
    tlsCounting = false;
}

uint64_t AllocCounter::count() {
    return gScoped.load(std::memory_order_relaxed);
}

void AllocCounter::reset() {
    gScoped.store(0, std::memory_order_relaxed);
}

} // namespace tn::test

#ifndef TN_ALLOC_COUNTER_OFF

using tn::test::countAllocation;
using tn::test::countFree;

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    // A realloc is a free of the old block and an allocation of the new one.
    if (p)
        countFree();
    if (size)
        countAllocation();
    return __libc_realloc(p, size);
}

void free(void* p) {
    if (!p)
        return;
    countFree();
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    countAllocation();
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
} // extern "C"

namespace {

void* allocateOrThrow(std::size_t size) {
    countAllocation();
    if (size == 0)
        size = 1;
    void* p = __libc_malloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    countAllocation();
    if (size == 0)
        size = 1;
    void* p = __libc_memalign(static_cast<size_t>(alignment), size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    if (!p)
        return;
    countFree();
    __libc_free(p);
}

} // namespace

void* operator new(std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return allocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    countAllocation();
    return __libc_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    countAllocation();
    return __libc_malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocateAlignedOrThrow(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateAlignedOrThrow(size, a);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    countAllocation();
    return __libc_memalign(static_cast<size_t>(a), size ? size : 1);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    countAllocation();
    return __libc_memalign(static_cast<size_t>(a), size ? size : 1);
}

void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    release(p);
}

#endif // TN_ALLOC_COUNTER_OFF
