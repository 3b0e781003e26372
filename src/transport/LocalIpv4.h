#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>

#include <functional>
#include <optional>
#include <vector>

struct sockaddr;
#if !defined(_WIN32)
struct ifaddrs;
#endif

namespace zentravik::transport {

// The host's usable IPv4 addresses in the order found, each once: the interfaces that are up
// and not loopback, else the addresses the host name resolves to.
std::vector<asio::ip::address_v4> local_ipv4_addresses();

namespace network {

// Not usable: a first octet of 0, 127 or 255.
bool is_usable_ipv4(asio::ip::address_v4 const& address);

// Appends the address unless an equal one is already in the list.
void add_address(std::vector<asio::ip::address_v4>& list, asio::ip::address_v4 const& address);

// An AF_INET socket address through its dotted text, as the system writes it.
std::optional<asio::ip::address_v4> ipv4_of(const sockaddr* address);

#if !defined(_WIN32)
// The usable IPv4 addresses of a getifaddrs list.
std::vector<asio::ip::address_v4> interface_ipv4_addresses(const ifaddrs* first);
#endif

// The usable IPv4 addresses among the results of resolving the host name.
std::vector<asio::ip::address_v4> resolved_ipv4_addresses(
    std::vector<asio::ip::address> const& results);

// local_ipv4_addresses over given sources: the enumerated list when it is not empty, else the
// host-name results, which are asked for only then.
std::vector<asio::ip::address_v4> local_ipv4_addresses_from(
    std::vector<asio::ip::address_v4> enumerated,
    std::function<std::vector<asio::ip::address>()> const& host_name_results);

}  // namespace network
}  // namespace zentravik::transport
