#include "protocol/UdpTestCapability.h"

#include "infra/JsonDepth.h"
#include "infra/TextConversion.h"

#include <nlohmann/json.hpp>

namespace zentravik::protocol {

namespace {

// NUL bytes the app pads its reply with on either side; a NUL inside still ends the text.
std::string_view trim_nul(std::string_view payload)
{
    const std::size_t first = payload.find_first_not_of('\0');
    if (first == std::string_view::npos) return {};
    payload.remove_prefix(first);
    return payload.substr(0, payload.find('\0'));
}

}  // namespace

std::wstring UdpTestCapability::parse_description(std::string_view payload)
{
    const std::string_view text = trim_nul(payload);
    if (text.empty() || !infra::json_depth_within_bound(text)) return {};
    try {
        const nlohmann::json reply = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
        if (!reply.is_object()) return {};
        const auto demo = reply.find("demo");
        if (demo == reply.end() || !demo->is_string()) return {};
        return infra::utf8_to_wide(demo->get_ref<const std::string&>());
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace zentravik::protocol
