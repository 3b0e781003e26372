#pragma once

#include "support/VirtualClock.h"
#include "transport/AsioUdpMessenger.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace zentravik::testing {

// Runs a real messenger's pauses on a virtual clock: each pause waits really for at most
// `real_wait` for a datagram and moves the clock by the whole pause only when none came, so a
// silent peer costs little real time while a real answer still ends the wait.
struct VirtualPause {
    explicit VirtualPause(VirtualClock& virtual_clock) : clock(virtual_clock) {}

    VirtualClock& clock;
    std::chrono::milliseconds real_wait{5};
    // Called first, with the virtual time at the start of the pause and its length.
    std::function<void(std::uint64_t at_ms, std::uint64_t limit_ms)> before;
    std::vector<std::uint64_t> pauses_ms;

    void install(transport::AsioUdpMessenger& messenger);
};

}  // namespace zentravik::testing
