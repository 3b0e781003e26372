/*
 * Checks how the adapter list that Windows reports becomes a plain list of IPv4 addresses. The
 * first test hands hand-built lists straight to the filter; the second passes a scripted system
 * function to the reader and checks its two-call protocol. Both build their input with
 * AdapterList. The scripted function has to be a plain function pointer, so it finds its script
 * through a global pointer that the test sets before each call and resets afterwards.
 */
#include "platform/windows/AdapterAddresses.h"

#include "transport/LocalIpv4.h"

#include <gtest/gtest.h>

#include <ws2tcpip.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using asio::ip::address_v4;
using zentravik::platform::adapter_ipv4_addresses;
using zentravik::platform::adapter_list_ipv4_addresses;

// A text that is not a valid IPv4 address makes make_address_v4 throw, so a typing error in a case
// fails the test instead of shortening the list.
std::vector<address_v4> v4(std::vector<std::string> const& texts)
{
    std::vector<address_v4> list;
    for (const std::string& text : texts) list.push_back(asio::ip::make_address_v4(text));
    return list;
}

// An adapter list built by hand; it is linked up when read, so that copies of it stay sound.
class AdapterList {
public:
    // Appends one adapter and returns the list itself, so that calls can be chained. A colon in
    // the text marks an IPv6 address; other texts are stored as IPv4. The nodes are not linked
    // here, because links made now would point into the old object after a copy.
    AdapterList& adapter(IF_OPER_STATUS status, IFTYPE type, std::vector<std::string> addresses)
    {
        Adapter& entry = adapters_.emplace_back();
        entry.node.OperStatus = status;
        entry.node.IfType = type;
        for (const std::string& text : addresses) {
            Address& address = entry.addresses.emplace_back();
            if (text.find(':') != std::string::npos) {
                address.v6.sin6_family = AF_INET6;
                ::inet_pton(AF_INET6, text.c_str(), &address.v6.sin6_addr);
                address.family = AF_INET6;
            } else {
                address.v4.sin_family = AF_INET;
                ::inet_pton(AF_INET, text.c_str(), &address.v4.sin_addr);
                address.family = AF_INET;
            }
        }
        return *this;
    }

    // Rebuilds each link on each call, which is why it is not const. The result points into this
    // object: it must outlive the reader, and first() has to be called again after another adapter
    // is added or the list is copied.
    const IP_ADAPTER_ADDRESSES* first()
    {
        for (std::size_t i = 0; i < adapters_.size(); ++i) {
            Adapter& entry = adapters_[i];
            // The reader walks the chain through Next, so the last node needs a null there.
            entry.node.Next = i + 1 < adapters_.size() ? &adapters_[i + 1].node : nullptr;
            entry.node.FirstUnicastAddress =
                entry.addresses.empty() ? nullptr : &entry.addresses.front().node;
            for (std::size_t j = 0; j < entry.addresses.size(); ++j) {
                Address& address = entry.addresses[j];
                address.node.Next =
                    j + 1 < entry.addresses.size() ? &entry.addresses[j + 1].node : nullptr;
                // Both socket addresses live beside the node, and the family picks the one that
                // was filled in. The length field of the node stays 0, so a reader has to go by
                // the family in the socket address.
                address.node.Address.lpSockaddr =
                    address.family == AF_INET ? reinterpret_cast<sockaddr*>(&address.v4)
                                              : reinterpret_cast<sockaddr*>(&address.v6);
            }
        }
        return adapters_.empty() ? nullptr : &adapters_.front().node;
    }

private:
    struct Address {
        IP_ADAPTER_UNICAST_ADDRESS node{};
        int family = AF_INET;
        sockaddr_in v4{};
        sockaddr_in6 v6{};
    };
    struct Adapter {
        IP_ADAPTER_ADDRESSES node{};
        std::deque<Address> addresses;
    };
    // A deque leaves existing elements in place when it grows at the end, so nodes that are
    // already linked do not move.
    std::deque<Adapter> adapters_;
};

constexpr IFTYPE kEthernet = IF_TYPE_ETHERNET_CSMACD;

TEST(AdapterAddresses, UpAdaptersThatAreNotLoopbackGiveTheirUsableIpv4Addresses)
{
    struct Case {
        const char* name;
        AdapterList adapters;
        std::vector<std::string> expected;
    };
    Case cases[] = {
        {"none up", AdapterList().adapter(IfOperStatusDown, kEthernet, {"10.0.0.1"}), {}},
        {"only loopback",
         AdapterList().adapter(IfOperStatusUp, IF_TYPE_SOFTWARE_LOOPBACK, {"127.0.0.1"}), {}},
        {"IPv6 and IPv4 on one adapter",
         AdapterList().adapter(IfOperStatusUp, kEthernet, {"fe80::1", "192.168.1.10", "2001:db8::5"}),
         {"192.168.1.10"}},
        {"down adapter beside an up one",
         AdapterList()
             .adapter(IfOperStatusDown, kEthernet, {"10.1.1.1"})
             .adapter(IfOperStatusUp, IF_TYPE_IEEE80211, {"10.1.2.1"}),
         {"10.1.2.1"}},
        {"link-local kept, unusable first octets skipped",
         AdapterList().adapter(IfOperStatusUp, kEthernet,
                               {"0.0.0.0", "169.254.3.4", "127.0.0.2", "255.1.2.3"}),
         {"169.254.3.4"}},
        {"the same address on two adapters once, where it came first",
         AdapterList()
             .adapter(IfOperStatusUp, kEthernet, {"10.5.5.5", "10.6.6.6"})
             .adapter(IfOperStatusUp, kEthernet, {"10.7.7.7", "10.5.5.5"}),
         {"10.5.5.5", "10.6.6.6", "10.7.7.7"}},
        {"no adapters", AdapterList(), {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adapter_list_ipv4_addresses(c.adapters.first()), v4(c.expected));
    }
}

// A stand-in for GetAdaptersAddresses that answers each call from a script.
struct FakeSystem {
    // One return code per call; a call beyond the end of the script makes at() throw.
    std::vector<ULONG> results;
    std::size_t calls = 0;
    AdapterList list;
};
// Points at a local variable of the running loop pass, so it is valid only between the two
// assignments there.
FakeSystem* g_system = nullptr;

ULONG WINAPI fake_get_adapters(ULONG family, ULONG flags, PVOID reserved,
                               PIP_ADAPTER_ADDRESSES addresses, PULONG size)
{
    // These checks are non-fatal because the fatal kind can be used only in functions that return
    // void.
    EXPECT_EQ(family, static_cast<ULONG>(AF_UNSPEC));
    EXPECT_EQ(flags, static_cast<ULONG>(GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                        GAA_FLAG_SKIP_DNS_SERVER));
    EXPECT_EQ(reserved, nullptr);
    const std::size_t call = g_system->calls++;
    // The first call must ask for the size, with no buffer and size 0. It is told the size of one
    // record, which is just what a later successful call copies. The copied record still points
    // into the scripted list, which therefore has to live until the reader is done.
    if (call == 0) {
        EXPECT_EQ(addresses, nullptr);
        EXPECT_EQ(*size, 0u);
        *size = sizeof(IP_ADAPTER_ADDRESSES);
    } else if (g_system->results.at(call) == NO_ERROR) {
        // The caller's buffer gets the first record; the rest of the list stays where it is.
        std::memcpy(addresses, g_system->list.first(), sizeof(IP_ADAPTER_ADDRESSES));
    }
    return g_system->results.at(call);
}

TEST(AdapterAddresses, TwoCallsToTheSystemOrAnEmptyList)
{
    struct Case {
        const char* name;
        std::vector<ULONG> results;
        std::size_t calls;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no adapters at all", {ERROR_NO_DATA}, 1, {}},
        {"first call succeeds without a buffer", {NO_ERROR}, 1, {}},
        {"second call fails", {ERROR_BUFFER_OVERFLOW, ERROR_BUFFER_OVERFLOW}, 2, {}},
        {"list read", {ERROR_BUFFER_OVERFLOW, NO_ERROR}, 2, {"10.9.8.7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case starts the call counter at 0 again.
        FakeSystem system{c.results, 0, {}};
        system.list.adapter(IfOperStatusUp, kEthernet, {"10.9.8.7"});
        g_system = &system;
        EXPECT_EQ(adapter_ipv4_addresses(&fake_get_adapters), v4(c.expected));
        EXPECT_EQ(system.calls, c.calls);
        g_system = nullptr;
    }
}

}  // namespace
