#pragma once

#include "transport/ITransport.h"
#include "transport/IUdpMessenger.h"
#include "zentravik/DriverTypes.h"

#include <memory>
#include <optional>
#include <string>

namespace zentravik::transport {

// The direct UDP transport; with no messenger it makes its own socket. Null when that socket
// cannot be made: make_udp_transport gives the reason.
std::shared_ptr<ITransport> create_udp_transport(std::shared_ptr<IUdpMessenger> messenger,
                                                 std::optional<std::string> const& ip_address);

// The same, or why its own socket cannot be made: code 500, the connect-failure text and the
// system's.
Result<std::shared_ptr<ITransport>> make_udp_transport(std::shared_ptr<IUdpMessenger> messenger,
                                                       std::optional<std::string> const& ip_address);

}  // namespace zentravik::transport
