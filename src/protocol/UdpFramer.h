#pragma once

#include "protocol/UdpFrame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentravik::protocol {

class UdpFramer {
public:
    static std::string encode(const UdpFrame& frame);
    static bool decode(std::string_view datagram, UdpFrame& frame);
    // The PostV2 datagrams of one envelope in index order; an empty envelope gives one
    // 20-byte datagram. An envelope of more than 65,536 fragments (65,798,144 bytes), whose
    // indices would repeat, gives no value, which no caller can take for an empty post.
    static std::optional<std::vector<std::string>> fragment_post_payload(const std::string& device_id,
                                                          const std::string& payload,
                                                          std::uint32_t transfer_id);
};

}  // namespace zentravik::protocol
