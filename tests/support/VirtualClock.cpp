/*
 * Supplies the program's time from a value that stands still until a sleep or an advance moves it.
 * The constructor installs the object as the time source and the destructor installs null, not an
 * earlier source, so clocks do not nest.
 */
#include "support/VirtualClock.h"

#include <numeric>

namespace zentravik::testing {

// Far from the clock's epoch so that no test can reach it by moving backwards.
VirtualClock::VirtualClock()
    : start_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)), now_(start_)
{
    infra::set_time_source(this);
}

VirtualClock::~VirtualClock()
{
    infra::set_time_source(nullptr);
}

std::chrono::steady_clock::time_point VirtualClock::now()
{
    return now_;
}

void VirtualClock::sleep_for(std::chrono::milliseconds duration)
{
    // Only sleeps are recorded: sleeping 30 ms and advancing 70 gives 100 elapsed but 30 slept.
    sleeps_ms_.push_back(static_cast<std::uint64_t>(duration.count()));
    advance(duration);
}

void VirtualClock::advance(std::chrono::steady_clock::duration duration)
{
    now_ += duration;
}

void VirtualClock::advance_ms(std::uint64_t ms)
{
    advance(std::chrono::milliseconds(ms));
}

std::uint64_t VirtualClock::elapsed_ms() const
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count());
}

const std::vector<std::uint64_t>& VirtualClock::sleeps_ms() const
{
    return sleeps_ms_;
}

std::uint64_t VirtualClock::total_sleep_ms() const
{
    // The initial value's type makes the sum 64-bit.
    return std::accumulate(sleeps_ms_.begin(), sleeps_ms_.end(), std::uint64_t{0});
}

}  // namespace zentravik::testing
