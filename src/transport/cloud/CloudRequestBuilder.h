#pragma once

#include "zentravik/DriverTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace zentravik::transport::cloud {

// The three JSON requests of the cloud service, written compact with keys in ascending order,
// non-ASCII as UTF-8 and strict UTF-8 checking.
class CloudRequestBuilder {
public:
    // Always {"PING1C":" "}.
    static std::string build_ping();
    // No value when the table text is not well-formed UTF-8, which the writer refuses.
    static std::optional<std::string> build_post(std::string_view device_id, std::string_view xml,
                                                 PacketKind kind);
    // The identifier is the normalised ASCII form; one that is not UTF-8 gives an empty text.
    static std::string build_get(std::string_view device_id);
};

}  // namespace zentravik::transport::cloud
