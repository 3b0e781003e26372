#pragma once

#include <cstddef>

namespace zentravik::testing {

// While an object lives, the next single-object new on this thread after `after` others throws
// std::bad_alloc (the nothrow form gives null); later ones succeed again.
class FailNextAllocation {
public:
    explicit FailNextAllocation(std::size_t after = 0);
    ~FailNextAllocation();
    FailNextAllocation(const FailNextAllocation&) = delete;
    FailNextAllocation& operator=(const FailNextAllocation&) = delete;

    bool failed() const;
};

// How many single-object news this thread has made so far, failed ones included.
std::size_t allocations_on_this_thread();

// The largest single-object new this thread has asked for since the object was made.
class LargestAllocation {
public:
    LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    std::size_t bytes() const;
};

}  // namespace zentravik::testing
