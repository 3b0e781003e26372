/*
 * Sends steady_now() and sleep_ms() through one replaceable pointer, which starts at a source
 * built on the real steady clock and returns to it when given null.
 */
#include "infra/Clock.h"

#include <thread>

namespace zentravik::infra {
namespace {

class SteadyTimeSource final : public TimeSource {
public:
    std::chrono::steady_clock::time_point now() override
    {
        return std::chrono::steady_clock::now();
    }

    void sleep_for(std::chrono::milliseconds duration) override
    {
        // Sleeps until an absolute point so that an interrupted sleep resumes for the rest.
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_until(until);
        }
    }
};

SteadyTimeSource g_steady_source;
TimeSource* g_time_source = &g_steady_source;

}  // namespace

std::chrono::steady_clock::time_point steady_now()
{
    return g_time_source->now();
}

void sleep_ms(std::uint32_t ms)
{
    g_time_source->sleep_for(std::chrono::milliseconds(ms));
}

// The source is not owned here, so it has to stay alive until another source or nullptr takes its
// place.
void set_time_source(TimeSource* source)
{
    g_time_source = source != nullptr ? source : &g_steady_source;
}

}  // namespace zentravik::infra
