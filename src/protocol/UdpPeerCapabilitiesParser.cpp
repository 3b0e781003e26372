#include "protocol/UdpPeerCapabilitiesParser.h"

#include "infra/JsonDepth.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace zentravik::protocol {

namespace {

constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

bool json_has_feature(const nlohmann::json& reply, const char* name)
{
    if (!reply.is_object()) return false;
    const auto features = reply.find("features");
    if (features == reply.end() || !features->is_array()) return false;
    for (const auto& element : *features) {
        // Entries that are not strings are passed over, since get_ref would throw on them.
        if (element.is_string() && element.get_ref<const std::string&>() == name) return true;
    }
    return false;
}

// Converting a double outside the int range is undefined, so the bounds are checked first.
std::int32_t clamp_to_int32(double value)
{
    // NaN fails both comparisons below and would reach the cast, so it is handled first.
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(kInt32Min)) return kInt32Min;
    if (value >= static_cast<double>(kInt32Max)) return kInt32Max;
    return static_cast<std::int32_t>(value);
}

std::int32_t clamp_to_int32(std::int64_t value)
{
    if (value < kInt32Min) return kInt32Min;
    if (value > kInt32Max) return kInt32Max;
    return static_cast<std::int32_t>(value);
}

std::int32_t clamp_to_int32(std::uint64_t value)
{
    if (value > static_cast<std::uint64_t>(kInt32Max)) return kInt32Max;
    return static_cast<std::int32_t>(value);
}

// No value when "udpProto" has a type that cannot stand for a version.
std::optional<std::int32_t> read_version(const nlohmann::json& reply)
{
    const auto member = reply.find("udpProto");
    if (member == reply.end()) return 0;
    if (member->is_boolean()) return member->get<bool>() ? 1 : 0;
    // Tested before is_number_integer, which is also true for unsigned numbers; a value above the
    // signed 64-bit range would otherwise be misread.
    if (member->is_number_unsigned()) return clamp_to_int32(member->get<std::uint64_t>());
    if (member->is_number_integer()) return clamp_to_int32(member->get<std::int64_t>());
    if (member->is_number_float()) return clamp_to_int32(member->get<double>());
    return std::nullopt;
}

UdpPeerCapabilities capabilities_of(const nlohmann::json& reply)
{
    if (!reply.is_object()) return {};
    const std::optional<std::int32_t> version = read_version(reply);
    // A missing version counts as 0 and true as 1, so both end here; 2.9 is cut to 2 and goes on
    // to the features.
    if (!version || *version <= 1) return {};
    UdpPeerCapabilities capabilities;
    capabilities.indexed_ack = json_has_feature(reply, "indexedAck");
    capabilities.abort = json_has_feature(reply, "abort");
    capabilities.transfer_id = json_has_feature(reply, "transferId");
    return capabilities;
}

}  // namespace

UdpPeerCapabilities UdpPeerCapabilitiesParser::parse_test_json(std::string_view payload)
{
    // A NUL byte ends the text; a reply that starts with one reads as empty and is refused.
    const std::string_view text = payload.substr(0, payload.find('\0'));
    if (text.empty() || !infra::json_depth_within_bound(text)) return {};
    try {
        return capabilities_of(nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false));
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace zentravik::protocol
