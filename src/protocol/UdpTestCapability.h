#pragma once

#include <string>
#include <string_view>

namespace zentravik::protocol {

class UdpTestCapability {
public:
    // The "demo" text of a test reply; empty when there is none.
    static std::wstring parse_description(std::string_view payload);
};

}  // namespace zentravik::protocol
