#pragma once

namespace zentravik::testing {

// While an object lives, every array new of this test program is refused: the nothrow form
// gives null and the throwing form throws std::bad_alloc. Single allocations are untouched.
class RefusedArrayNew {
public:
    RefusedArrayNew();
    ~RefusedArrayNew();
    RefusedArrayNew(const RefusedArrayNew&) = delete;
    RefusedArrayNew& operator=(const RefusedArrayNew&) = delete;
};

}  // namespace zentravik::testing
