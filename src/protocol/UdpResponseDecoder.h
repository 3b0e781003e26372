#pragma once

#include "protocol/UdpFrame.h"

#include <string_view>

namespace zentravik::protocol {

class UdpResponseDecoder {
public:
    // True, with answer filled, for a well-formed answer; an empty datagram leaves answer as it was.
    static bool decode(std::string_view datagram, UdpAnswer& answer);
};

}  // namespace zentravik::protocol
