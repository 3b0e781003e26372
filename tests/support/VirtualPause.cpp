/*
 * Gives a messenger a pause handler that holds a pointer to this object, so the object must
 * outlive every pause the messenger makes.
 */
#include "support/VirtualPause.h"

namespace zentravik::testing {

void VirtualPause::install(transport::AsioUdpMessenger& messenger)
{
    messenger.set_pause([this](transport::AsioUdpMessenger& m, std::chrono::milliseconds limit) {
        const auto limit_ms = static_cast<std::uint64_t>(limit.count());
        pauses_ms.push_back(limit_ms);
        if (before) before(clock.elapsed_ms(), limit_ms);
        if (!m.wait_readable(real_wait)) clock.advance(limit);
    });
}

}  // namespace zentravik::testing
