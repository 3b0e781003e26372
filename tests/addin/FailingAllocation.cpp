#include "FailingAllocation.h"

#include <cstdlib>
#include <new>

// The single-object forms are replaced as a set, all on malloc and free, so that a sanitizer's
// own allocator never sees one half of a pair.
namespace {

// Armed per thread: a thread the test did not mean (a lookup left running, a test server) never
// takes the failure.
thread_local bool g_fail_next = false;
thread_local std::size_t g_allowed = 0;
thread_local std::size_t g_count = 0;
thread_local std::size_t g_largest = 0;
bool g_failed = false;

void* allocate(std::size_t bytes) noexcept
{
    ++g_count;
    if (bytes > g_largest) g_largest = bytes;
    if (g_fail_next && g_allowed > 0) {
        --g_allowed;
    } else if (g_fail_next) {
        g_fail_next = false;
        g_failed = true;
        return nullptr;
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace

void* operator new(std::size_t bytes)
{
    void* block = allocate(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocate(bytes);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

namespace zentravik::testing {

FailNextAllocation::FailNextAllocation(std::size_t after)
{
    g_failed = false;
    g_allowed = after;
    g_fail_next = true;
}

FailNextAllocation::~FailNextAllocation()
{
    g_fail_next = false;
}

bool FailNextAllocation::failed() const
{
    return g_failed;
}

std::size_t allocations_on_this_thread()
{
    return g_count;
}

LargestAllocation::LargestAllocation()
{
    g_largest = 0;
}

std::size_t LargestAllocation::bytes() const
{
    return g_largest;
}

}  // namespace zentravik::testing
