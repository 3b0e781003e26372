#include "RefusedArrayNew.h"

#include <cstdlib>
#include <new>

// The array forms are replaced as a set, all on malloc and free, so that a sanitizer's own
// allocator never sees one half of a pair.
namespace {

bool g_refuse_arrays = false;

void* allocate_array(std::size_t bytes) noexcept
{
    if (g_refuse_arrays) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace

void* operator new[](std::size_t bytes)
{
    void* block = allocate_array(bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    return allocate_array(bytes);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

namespace zentravik::testing {

RefusedArrayNew::RefusedArrayNew()
{
    g_refuse_arrays = true;
}

RefusedArrayNew::~RefusedArrayNew()
{
    g_refuse_arrays = false;
}

}  // namespace zentravik::testing
