#pragma once

#include "addin/NativeApi.h"

#include <cstddef>
#include <map>

namespace zentravik::testing {

// The host's memory manager as a test sees it: it records every block it hands out and takes
// back. Freeing a block twice or one it never handed out fails the running test at once; a
// block still held when the manager is destroyed fails it then. refuse_allocations() makes
// AllocMemory answer false, as a host out of memory does.
class CountingMemoryManager final : public IMemoryManager {
public:
    CountingMemoryManager() = default;
    ~CountingMemoryManager();
    CountingMemoryManager(const CountingMemoryManager&) = delete;
    CountingMemoryManager& operator=(const CountingMemoryManager&) = delete;

#if defined(_WIN32)
    void* ADDIN_DESTRUCTOR_API scalar_deleting_destructor(unsigned int flags) override;
#endif
    bool ADDIN_API AllocMemory(void** block, unsigned long bytes) override;
    void ADDIN_API FreeMemory(void** block) override;

    void refuse_allocations(bool refuse = true) { refuse_ = refuse; }

    // Frees the string block a variant holds, as the host does after reading it.
    void release(_tVariant& variant);

    int allocations() const { return allocations_; }
    int frees() const { return frees_; }
    std::size_t outstanding() const { return blocks_.size(); }
    // The size of a block handed out and not yet freed; 0 for any other address.
    unsigned long size_of(const void* block) const;
    unsigned long last_request() const { return last_request_; }

private:
    std::map<const void*, unsigned long> blocks_;
    int allocations_ = 0;
    int frees_ = 0;
    unsigned long last_request_ = 0;
    bool refuse_ = false;
};

}  // namespace zentravik::testing
