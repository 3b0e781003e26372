#pragma once

#include <chrono>
#include <cstdint>

namespace zentravik::transport {

// The native socket handle as an integer wide enough for every platform's kind.
using NativeSocket = std::uintptr_t;

// What one wait for a datagram found: one pending (of any length, an empty one included),
// nothing within the limit, or a failure of the wait itself, which returns before the limit.
enum class Readiness { Readable, Idle, Failed };

// Waits at most `limit` for a datagram to be pending on the socket; returns as soon as one is.
// A signal does not cut the wait short.
Readiness wait_for_datagram(NativeSocket socket, std::chrono::milliseconds limit);

// True when a datagram became pending within `limit`.
bool wait_readable(NativeSocket socket, std::chrono::milliseconds limit);

}  // namespace zentravik::transport
