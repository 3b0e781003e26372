#pragma once

#include <string>
#include <string_view>

namespace zentravik::protocol {

class UdpTestCapability {
public:
    // The "demo" text of a test reply; empty when there is none or the reply nests deeper than
    // infra::kMaxJsonDepth.
    static std::wstring parse_description(std::string_view payload);
};

}  // namespace zentravik::protocol
