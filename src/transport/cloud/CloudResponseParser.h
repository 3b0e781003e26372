#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentravik::transport::cloud {

struct CloudApiResponse {
    bool success;
    std::string message;  // UTF-8; a non-string message is its compact JSON text
};

// No value when the body is not one JSON object, nests deeper than infra::kMaxJsonDepth or its
// "success" is not a boolean; an absent "success" reads false. A NUL byte ends the text.
std::optional<CloudApiResponse> parse_cloud_response(std::string_view body);

}  // namespace zentravik::transport::cloud
