#pragma once

#include <chrono>
#include <cstdint>

namespace zentravik::transport {

// The native socket handle as an integer wide enough for every platform's kind.
using NativeSocket = std::uintptr_t;

// Waits at most `limit` for a datagram (of any length, an empty one included) to be pending on
// the socket; true as soon as one is. A signal does not cut the wait short.
bool wait_readable(NativeSocket socket, std::chrono::milliseconds limit);

}  // namespace zentravik::transport
