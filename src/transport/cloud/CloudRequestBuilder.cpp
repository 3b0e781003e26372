/*
 * Builds the JSON bodies sent to the cloud service. The upload and download requests are assembled
 * as objects and share one strict writer, while the ping is a fixed text.
 */
#include "transport/cloud/CloudRequestBuilder.h"

#include <nlohmann/json.hpp>

namespace zentravik::transport::cloud {

namespace {

std::optional<std::string> dump_strict(const nlohmann::json& request)
{
    try {
        // The indent of -1 gives one line without spaces, and the strict handler throws on
        // malformed UTF-8 instead of replacing it.
        return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string CloudRequestBuilder::build_ping()
{
    return R"({"PING1C":" "})";
}

std::optional<std::string> CloudRequestBuilder::build_post(std::string_view device_id,
                                                           std::string_view xml, PacketKind kind)
{
    nlohmann::json post;
    post["DEVICEID"] = std::string(device_id);
    post["PACKETS"] = packet_kind_word(kind);
    post["TYPE"] = "GOODSTABLE";
    post["XML"] = std::string(xml);
    // The nested braces make an object with a single key, {"POST1C":{...}}, around the fields set
    // above.
    return dump_strict({{"POST1C", std::move(post)}});
}

std::string CloudRequestBuilder::build_get(std::string_view device_id)
{
    nlohmann::json get;
    get["DEVICEID"] = std::string(device_id);
    get["TYPE"] = "DOWNLOADTABLE";
    return dump_strict({{"GET1C", std::move(get)}}).value_or(std::string());
}

}  // namespace zentravik::transport::cloud
