#pragma once

#include "zentravik/DriverTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace zentravik::transport {

class AsioUdpMessenger;

// Makes sure the messenger has a target: the configured address (port 8412, nothing sent),
// else a forced discovery, else the cached endpoint, else a discovery.
MaybeError resolve_target_endpoint(AsioUdpMessenger& messenger, std::string_view device_id,
                                   std::optional<std::string> const& ip_address,
                                   bool force_rediscover);

}  // namespace zentravik::transport
