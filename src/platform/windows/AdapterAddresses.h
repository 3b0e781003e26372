#pragma once

// Windows only: the adapter list that GetAdaptersAddresses reports.
#include <asio/ip/address_v4.hpp>

#include <winsock2.h>
#include <iphlpapi.h>

#include <vector>

namespace zentravik::platform {

using GetAdaptersAddressesFunction = ULONG(WINAPI*)(ULONG family, ULONG flags, PVOID reserved,
                                                    PIP_ADAPTER_ADDRESSES addresses,
                                                    PULONG size);

// The usable IPv4 addresses of the adapters that are up, each once; empty when the system
// cannot report them.
std::vector<asio::ip::address_v4> adapter_ipv4_addresses();

// The same over another source of the list, for tests.
std::vector<asio::ip::address_v4> adapter_ipv4_addresses(GetAdaptersAddressesFunction get);

// The usable IPv4 addresses of an adapter list.
std::vector<asio::ip::address_v4> adapter_list_ipv4_addresses(const IP_ADAPTER_ADDRESSES* first);

}  // namespace zentravik::platform
