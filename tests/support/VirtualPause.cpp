#include "support/VirtualPause.h"

namespace zentravik::testing {

void VirtualPause::install(transport::AsioUdpMessenger& messenger)
{
    messenger.set_wait([this](transport::AsioUdpMessenger& m, std::chrono::milliseconds limit) {
        const auto limit_ms = static_cast<std::uint64_t>(limit.count());
        if (before) before(clock.elapsed_ms(), limit_ms);
        const transport::Readiness readiness = m.wait_for_datagram(real_wait);
        if (readiness != transport::Readiness::Idle) return readiness;
        pauses_ms.push_back(limit_ms);
        clock.advance(limit);
        return readiness;
    });
}

}  // namespace zentravik::testing
