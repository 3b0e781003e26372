/*
 * Replaces the C library's allocation functions to measure a program's highest net heap growth.
 * The replacements forward to glibc and, while the counting flag is up, add or subtract the
 * block's usable size in shared atomic counters. Start zeroes the counters and raises the flag;
 * stop lowers it and returns the peak.
 */
#include "HeapCount.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> g_counting{false};
// Signed because a block from before the start may be freed while counting, which can take the sum
// below zero.
std::atomic<std::int64_t> g_in_use{0};
std::atomic<std::int64_t> g_peak{0};

void counted(void* block)
{
    if (block == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
    const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
    const std::int64_t now = g_in_use.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has recorded as much.
    // With 100 bytes in use, a free of 40 and an allocation of 20 give 80, and the peak stays 100.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void uncounted(void* block)
{
    if (block == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
    g_in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size)
{
    void* block = __libc_malloc(size);
    counted(block);
    return block;
}

void* calloc(std::size_t count, std::size_t size)
{
    void* block = __libc_calloc(count, size);
    counted(block);
    return block;
}

void* realloc(void* block, std::size_t size)
{
    uncounted(block);
    void* moved = __libc_realloc(block, size);
    // A failed resize leaves the old block alive, so it is counted again; a null result for size
    // zero means it was freed.
    counted(moved != nullptr || size == 0 ? moved : block);
    return moved;
}

void* memalign(std::size_t alignment, std::size_t size)
{
    void* block = __libc_memalign(alignment, size);
    counted(block);
    return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* block = memalign(alignment, size);
    if (block == nullptr) return 12;  // ENOMEM
    *out = block;
    return 0;
}

void free(void* block)
{
    uncounted(block);
    __libc_free(block);
}

}  // extern "C"

namespace zentravik::bench {

void heap_count_start()
{
    g_in_use.store(0);
    g_peak.store(0);
    g_counting.store(true);
}

std::size_t heap_count_stop()
{
    g_counting.store(false);
    return static_cast<std::size_t>(g_peak.load());
}

}  // namespace zentravik::bench
