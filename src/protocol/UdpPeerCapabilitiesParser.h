#pragma once

#include "protocol/UdpPeerCapabilities.h"

#include <string_view>

namespace zentravik::protocol {

class UdpPeerCapabilitiesParser {
public:
    // All false when the reply cannot be read (also when it nests deeper than
    // infra::kMaxJsonDepth) or advertises udpProto 1 or less.
    static UdpPeerCapabilities parse_test_json(std::string_view payload);
};

}  // namespace zentravik::protocol
