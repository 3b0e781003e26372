#pragma once

#include <chrono>
#include <cstdint>

namespace zentravik::infra {

// The one seam through which the UDP side reads time and sleeps, so that tests can run a
// whole retransmission schedule on a virtual clock.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

std::chrono::steady_clock::time_point steady_now();

// A pause of the calling thread that a signal does not cut short.
void sleep_ms(std::uint32_t ms);

// Installs a source for tests; nullptr restores the steady clock and real sleeps.
void set_time_source(TimeSource* source);

}  // namespace zentravik::infra
