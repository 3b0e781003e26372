/*
 * Reduces a response body to a success flag and a message text, checking the nesting depth before
 * the JSON library parses and turning that library's exceptions into an empty result.
 */
#include "transport/cloud/CloudResponseParser.h"

#include "infra/JsonDepth.h"

#include <nlohmann/json.hpp>

namespace zentravik::transport::cloud {

std::optional<CloudApiResponse> parse_cloud_response(std::string_view body)
{
    if (!infra::json_depth_within_bound(body)) return std::nullopt;
    try {
        const nlohmann::json answer = nlohmann::json::parse(body.begin(), body.end(), nullptr, true, false);
        // value() throws when the document is not an object or "success" is not a boolean, so
        // find() below runs on an object.
        CloudApiResponse response{answer.value("success", false), {}};
        const auto message = answer.find("message");
        if (message != answer.end() && !message->is_null()) {
            response.message = message->is_string()
                                   ? message->get<std::string>()
                                   : message->dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        }
        return response;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace zentravik::transport::cloud
