#pragma once

#include "transport/ITransport.h"
#include "transport/IUdpMessenger.h"

#include <memory>
#include <optional>
#include <string>

namespace zentravik::transport {

// The direct UDP transport; with no messenger it makes its own socket.
std::shared_ptr<ITransport> create_udp_transport(std::shared_ptr<IUdpMessenger> messenger,
                                                 std::optional<std::string> const& ip_address);

}  // namespace zentravik::transport
