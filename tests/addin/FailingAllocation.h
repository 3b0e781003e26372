#pragma once

namespace zentravik::testing {

// While an object lives, the next single-object new of this test program throws
// std::bad_alloc (the nothrow form gives null); later ones succeed again.
class FailNextAllocation {
public:
    FailNextAllocation();
    ~FailNextAllocation();
    FailNextAllocation(const FailNextAllocation&) = delete;
    FailNextAllocation& operator=(const FailNextAllocation&) = delete;

    bool failed() const;
};

}  // namespace zentravik::testing
