/*
 * Finds the IPv4 addresses this host can be reached by, asking the system's interface list first
 * and the host name second. Both sources report failure as an empty list, so a failed enumeration
 * leads to the host name, and if that fails too the caller gets no addresses. The filtering steps
 * take their input as parameters and stand apart from the system calls that supply it.
 */
#include "transport/LocalIpv4.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include "platform/windows/AdapterAddresses.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zentravik::transport {
namespace network {

bool is_usable_ipv4(asio::ip::address_v4 const& address)
{
    const unsigned first = address.to_bytes()[0];
    return first != 0 && first != 127 && first != 255;
}

void add_address(std::vector<asio::ip::address_v4>& list, asio::ip::address_v4 const& address)
{
    if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
}

std::optional<asio::ip::address_v4> ipv4_of(const sockaddr* address)
{
    // The family must be checked before the cast below, since only an AF_INET address has the
    // sockaddr_in layout.
    if (address == nullptr || address->sa_family != AF_INET) return std::nullopt;
    std::array<char, 22> text{};
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) == nullptr) {
        return std::nullopt;
    }
    std::error_code error;
    const asio::ip::address_v4 parsed = asio::ip::make_address_v4(text.data(), error);
    if (error) return std::nullopt;
    return parsed;
}

#if !defined(_WIN32)
std::vector<asio::ip::address_v4> interface_ipv4_addresses(const ifaddrs* first)
{
    std::vector<asio::ip::address_v4> list;
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address.
        if (entry->ifa_addr == nullptr) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const std::optional<asio::ip::address_v4> address = ipv4_of(entry->ifa_addr);
        if (address && is_usable_ipv4(*address)) add_address(list, *address);
    }
    return list;
}
#endif

std::vector<asio::ip::address_v4> resolved_ipv4_addresses(
    std::vector<asio::ip::address> const& results)
{
    std::vector<asio::ip::address_v4> list;
    for (const asio::ip::address& result : results) {
        // to_v4 throws on an IPv6 address, so those are skipped first.
        if (!result.is_v4()) continue;
        if (is_usable_ipv4(result.to_v4())) add_address(list, result.to_v4());
    }
    return list;
}

std::vector<asio::ip::address_v4> local_ipv4_addresses_from(
    std::vector<asio::ip::address_v4> enumerated,
    std::function<std::vector<asio::ip::address>()> const& host_name_results)
{
    if (!enumerated.empty()) return enumerated;
    return resolved_ipv4_addresses(host_name_results());
}

}  // namespace network

namespace {

std::vector<asio::ip::address_v4> enumerated_addresses()
{
#if defined(_WIN32)
    return platform::adapter_ipv4_addresses();
#else
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    // The addresses are copied out as values, so the system's list can be freed straight after.
    std::vector<asio::ip::address_v4> addresses = network::interface_ipv4_addresses(list);
    ::freeifaddrs(list);
    return addresses;
#endif
}

std::vector<asio::ip::address> host_name_results()
{
    std::array<char, 1024> name{};
    // One byte less than the buffer is offered, so the zero fill leaves a terminator even if a
    // long name is cut off without one.
    if (::gethostname(name.data(), static_cast<int>(name.size() - 1)) != 0) return {};
    asio::io_context context;
    asio::ip::tcp::resolver resolver(context);
    std::error_code error;
    // The overload with an error code makes a failed lookup an empty list instead of an exception.
    const auto results = resolver.resolve(name.data(), "", asio::ip::resolver_base::flags(),
                                          error);
    if (error) return {};
    std::vector<asio::ip::address> addresses;
    for (const auto& result : results) addresses.push_back(result.endpoint().address());
    return addresses;
}

}  // namespace

std::vector<asio::ip::address_v4> local_ipv4_addresses()
{
    // host_name_results is passed uncalled, so the lookup, which can block, is avoided when
    // enumeration found something.
    return network::local_ipv4_addresses_from(enumerated_addresses(), host_name_results);
}

}  // namespace zentravik::transport
