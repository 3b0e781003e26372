/*
 * A malloc-based memory manager that keeps each live block with its requested size in blocks_.
 * AllocMemory adds entries and FreeMemory removes them, so a wrong free or a leftover block fails
 * the running test.
 */
#include "support/CountingMemoryManager.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zentravik::testing {

CountingMemoryManager::~CountingMemoryManager()
{
    for (const auto& [block, bytes] : blocks_) {
        ADD_FAILURE() << "block of " << bytes << " bytes at " << block << " was never freed";
        std::free(const_cast<void*>(block));
    }
}

#if defined(_WIN32)
void* CountingMemoryManager::scalar_deleting_destructor(unsigned int flags)
{
    return destroy_as_msvc(this, flags);
}
#endif

bool CountingMemoryManager::AllocMemory(void** block, unsigned long bytes)
{
    // Recorded before the refusal check, so refused sizes can be seen too.
    last_request_ = bytes;
    if (refuse_ || block == nullptr) return false;
    // Never a zero-byte request to malloc, so every block has its own address.
    *block = std::malloc(bytes == 0 ? 1 : bytes);
    if (*block == nullptr) return false;
    blocks_[*block] = bytes;
    ++allocations_;
    return true;
}

void CountingMemoryManager::FreeMemory(void** block)
{
    if (block == nullptr || *block == nullptr) {
        ADD_FAILURE() << "FreeMemory without a block";
        return;
    }
    const auto found = blocks_.find(*block);
    if (found == blocks_.end()) {
        ADD_FAILURE() << "freed " << *block << ", which is not a block held from this manager";
        // Returns without calling free(), so a foreign or already freed pointer is reported and
        // the test run can continue.
        return;
    }
    blocks_.erase(found);
    std::free(*block);
    *block = nullptr;
    ++frees_;
}

void CountingMemoryManager::release(_tVariant& variant)
{
    if (variant.vt != VariantType::WideString || variant.wstrVal.pwstrVal == nullptr) return;
    void* block = variant.wstrVal.pwstrVal;
    // FreeMemory clears just this local copy, so the variant's own pointer is reset below; a
    // second release then does nothing.
    FreeMemory(&block);
    variant.wstrVal.pwstrVal = nullptr;
}

unsigned long CountingMemoryManager::size_of(const void* block) const
{
    const auto found = blocks_.find(block);
    return found == blocks_.end() ? 0 : found->second;
}

}  // namespace zentravik::testing
