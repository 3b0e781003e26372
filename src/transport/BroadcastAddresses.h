#pragma once

#include <asio/ip/address_v4.hpp>

#include <vector>

namespace zentravik::transport::network {

// One a.b.c.255 target per usable address, in input order and each once; no netmask is read.
std::vector<asio::ip::address_v4> broadcast_targets_from_local_addresses(
    std::vector<asio::ip::address_v4> const& addresses);

}  // namespace zentravik::transport::network
