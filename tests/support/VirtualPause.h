#pragma once

#include "support/VirtualClock.h"
#include "transport/AsioUdpMessenger.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace zentravik::testing {

// Runs a real messenger's reads on a virtual clock: each read waits really for at most
// `real_wait` for a datagram and moves the clock by the whole limit only when none came, so a
// silent peer costs little real time while a real answer still ends the wait.
struct VirtualPause {
    explicit VirtualPause(VirtualClock& virtual_clock) : clock(virtual_clock) {}

    VirtualClock& clock;
    std::chrono::milliseconds real_wait{5};
    // Called first at every read, with the virtual time at its start and its limit.
    std::function<void(std::uint64_t at_ms, std::uint64_t limit_ms)> before;
    // The limits of the reads that found nothing, in order.
    std::vector<std::uint64_t> pauses_ms;

    void install(transport::AsioUdpMessenger& messenger);
};

}  // namespace zentravik::testing
