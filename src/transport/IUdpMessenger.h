#pragma once

#include "zentravik/DriverTypes.h"

#include <string>
#include <string_view>

namespace zentravik::transport {

// The datagram channel to the app's current endpoint.
class IUdpMessenger {
public:
    virtual ~IUdpMessenger() = default;

    // One datagram to the current target; empty on success.
    virtual MaybeError send(std::string_view datagram) = 0;

    // One datagram from the current target within timeout_ms; code 503 means nothing arrived
    // in time, and callers that wait for a deadline keep waiting.
    virtual Result<std::string> receive(unsigned timeout_ms) = 0;
};

}  // namespace zentravik::transport
