#pragma once

namespace zentravik::testing {

// While an object lives, this thread's setsockopt of a socket's receive time-out fails, as a
// system that refuses the option would have it. The test program's own setsockopt stands in
// front of the system's and passes every other call on. Does nothing on Windows.
class RefusedReceiveTimeout {
public:
    RefusedReceiveTimeout();
    ~RefusedReceiveTimeout();
    RefusedReceiveTimeout(const RefusedReceiveTimeout&) = delete;
    RefusedReceiveTimeout& operator=(const RefusedReceiveTimeout&) = delete;

    // How many settings it has refused so far.
    unsigned refused() const;
};

}  // namespace zentravik::testing
