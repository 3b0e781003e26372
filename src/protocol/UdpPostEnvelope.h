#pragma once

#include "zentravik/DriverTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace zentravik::protocol {

// The bundle identifier of the phone app, carried in every post envelope.
inline constexpr char kBundleId[] = "com.zentravik.collect";
static_assert(sizeof(kBundleId) - 1 == 21);

class UdpPostEnvelope {
public:
    // The compact JSON envelope {"bundle","pack","xml"}; no value when the table text is not
    // well-formed UTF-8, which the JSON writer refuses.
    static std::optional<std::string> build(std::string_view xml, PacketKind kind);
};

}  // namespace zentravik::protocol
