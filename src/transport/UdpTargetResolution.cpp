#include "transport/UdpTargetResolution.h"

#include "infra/Locale.h"
#include "infra/Logging.h"
#include "transport/AsioUdpMessenger.h"

#include <cstddef>

namespace zentravik::transport {
namespace {

constexpr infra::MessageId kInvalidIpAddress{9};

// The strict dotted-decimal form of inet_pton, written out so that every build reads the same:
// exactly four decimal parts of 0 to 255, none with a leading zero.
std::optional<asio::ip::address_v4> parse_configured_address(std::string_view text)
{
    asio::ip::address_v4::bytes_type bytes{};
    std::size_t part = 0;
    std::size_t pos = 0;
    for (;; ++part) {
        const std::size_t start = pos;
        unsigned value = 0;
        // Reading stops after four digits: enough to see that a part is too long, and it keeps the
        // value at 9999 at most, so it cannot overflow. "256" then fails the range check, and "01"
        // has two digits and fails on its leading zero, while a single "0" passes.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        if (digits > 1 && text[start] == '0') return std::nullopt;
        bytes[part] = static_cast<unsigned char>(value);
        if (part == 3) break;
        if (pos >= text.size() || text[pos] != '.') return std::nullopt;
        ++pos;
    }
    // Text left over after the fourth part, as in "1.2.3.4.5" or a trailing space, rejects the
    // whole address.
    if (pos != text.size()) return std::nullopt;
    return asio::ip::address_v4(bytes);
}

template <typename MakeText>
void log_info(MakeText make_text)
{
    infra::log_lazily(infra::kLogInfo, make_text);
}

}  // namespace

MaybeError resolve_target_endpoint(AsioUdpMessenger& messenger, std::string_view device_id,
                                   std::optional<std::string> const& ip_address,
                                   bool force_rediscover)
{
    if (ip_address && !ip_address->empty()) {
        const std::optional<asio::ip::address_v4> address = parse_configured_address(*ip_address);
        if (!address) {
            infra::log_lazily(infra::kLogWarning,
                              [&] { return "UDP target: invalid configured IpAddress=" + *ip_address; });
            return DriverError{DriverErrorCode::ConnectFailed,
                               infra::Locale::get(kInvalidIpAddress)};
        }
        log_info([&] {
            return "UDP target: direct IpAddress=" + address->to_string() + ":" + std::to_string(kAppPort);
        });
        messenger.set_target_endpoint(asio::ip::udp::endpoint(*address, kAppPort));
        return std::nullopt;
    }
    if (force_rediscover) {
        log_info([] { return std::string("UDP target: broadcast discovery (force rediscover)"); });
        messenger.clear_target_endpoint();
        return messenger.discover(device_id);
    }
    if (const std::optional<asio::ip::udp::endpoint> cached = messenger.target_endpoint()) {
        log_info([&] {
            return "UDP target: reuse cached endpoint " + cached->address().to_string() + ":" +
                   std::to_string(cached->port());
        });
        return std::nullopt;
    }
    log_info([] { return std::string("UDP target: broadcast discovery"); });
    return messenger.discover(device_id);
}

}  // namespace zentravik::transport
