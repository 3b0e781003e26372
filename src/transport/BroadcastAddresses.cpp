/*
 * Turns the host's own addresses into broadcast targets by assuming that the first three octets
 * name the network.
 */
#include "transport/BroadcastAddresses.h"

#include "transport/LocalIpv4.h"

namespace zentravik::transport::network {

std::vector<asio::ip::address_v4> broadcast_targets_from_local_addresses(
    std::vector<asio::ip::address_v4> const& addresses)
{
    std::vector<asio::ip::address_v4> targets;
    for (const asio::ip::address_v4& address : addresses) {
        if (!is_usable_ipv4(address)) continue;
        asio::ip::address_v4::bytes_type bytes = address.to_bytes();
        bytes[3] = 255;
        add_address(targets, asio::ip::address_v4(bytes));
    }
    return targets;
}

}  // namespace zentravik::transport::network
