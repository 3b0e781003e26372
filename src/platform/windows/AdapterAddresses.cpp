/*
 * Collects the IPv4 addresses of Windows adapters that are up and are not software loopback. The
 * system is asked twice, for the size of the list and then for its contents, and the linked list
 * is walked adapter by adapter. The function that supplies the list is a parameter, so the same
 * steps run over another source.
 */
#include "platform/windows/AdapterAddresses.h"

#include "transport/LocalIpv4.h"

#include <cstdint>
#include <optional>

namespace zentravik::platform {
namespace {

constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;

}  // namespace

std::vector<asio::ip::address_v4> adapter_list_ipv4_addresses(const IP_ADAPTER_ADDRESSES* first)
{
    std::vector<asio::ip::address_v4> list;
    for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
             unicast != nullptr; unicast = unicast->Next) {
            const std::optional<asio::ip::address_v4> address =
                transport::network::ipv4_of(unicast->Address.lpSockaddr);
            if (address && transport::network::is_usable_ipv4(*address)) {
                transport::network::add_address(list, *address);
            }
        }
    }
    return list;
}

// The first call passes no buffer and is expected to fail with ERROR_BUFFER_OVERFLOW, leaving the
// needed byte count in size; other results end in an empty list. The count is rounded up to whole
// words: 20 bytes become 3 words, or 24 bytes.
std::vector<asio::ip::address_v4> adapter_ipv4_addresses(GetAdaptersAddressesFunction get)
{
    ULONG size = 0;
    if (get(AF_UNSPEC, kFlags, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW) return {};
    // Words rather than bytes, for the alignment of the list's records.
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    if (get(AF_UNSPEC, kFlags, nullptr, first, &size) != NO_ERROR) return {};
    return adapter_list_ipv4_addresses(first);
}

std::vector<asio::ip::address_v4> adapter_ipv4_addresses()
{
    return adapter_ipv4_addresses(&::GetAdaptersAddresses);
}

}  // namespace zentravik::platform
