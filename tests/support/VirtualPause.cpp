#include "support/VirtualPause.h"

namespace zentravik::testing {

void VirtualPause::install(transport::AsioUdpMessenger& messenger)
{
    messenger.set_receive([this](transport::AsioUdpMessenger& m, transport::AsioUdpMessenger::Buffer& buffer,
                                 asio::ip::udp::endpoint& sender, std::chrono::milliseconds limit,
                                 transport::TurnWait wait) {
        const auto limit_ms = static_cast<std::uint64_t>(limit.count());
        if (before) before(clock.elapsed_ms(), limit_ms);
        const transport::Received received = m.receive_once(buffer, sender, real_wait, wait);
        if (received.kind != transport::Received::Kind::Nothing) return received;
        pauses_ms.push_back(limit_ms);
        clock.advance(limit);
        return received;
    });
}

}  // namespace zentravik::testing
