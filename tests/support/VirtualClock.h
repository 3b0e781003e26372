#pragma once

#include "infra/Clock.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace zentravik::testing {

// A steady clock that only moves when told to. While it lives it is the process's time source,
// so waits and pauses of the code under test take no real time. One at a time: destroying it
// puts the real steady clock back.
class VirtualClock final : public infra::TimeSource {
public:
    VirtualClock();
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    std::chrono::steady_clock::time_point now() override;
    // Records the pause and moves the clock by it.
    void sleep_for(std::chrono::milliseconds duration) override;

    void advance(std::chrono::steady_clock::duration duration);
    void advance_ms(std::uint64_t ms);

    // Time since construction, truncated to whole milliseconds.
    std::uint64_t elapsed_ms() const;
    // Every pause asked for, in order.
    const std::vector<std::uint64_t>& sleeps_ms() const;
    std::uint64_t total_sleep_ms() const;

private:
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point now_;
    std::vector<std::uint64_t> sleeps_ms_;
};

}  // namespace zentravik::testing
