/*
 * Checks the steps that lead from the host's network interfaces to the addresses a broadcast is
 * sent to: picking usable addresses from an interface list, falling back to host name results, and
 * deriving a /24 broadcast address from each. The inputs are built by hand, so the results do not
 * depend on the network of the machine. The interface step uses the POSIX ifaddrs structures and
 * is compiled only outside Windows; the others run on both.
 */
#include "transport/LocalIpv4.h"

#include "transport/BroadcastAddresses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

using asio::ip::address_v4;
using zentravik::transport::network::broadcast_targets_from_local_addresses;
using zentravik::transport::network::local_ipv4_addresses_from;
using zentravik::transport::network::resolved_ipv4_addresses;

// Keeps order and duplicates, so a comparison also checks the order of the result. Malformed text
// throws.
std::vector<address_v4> v4(std::vector<std::string> const& texts)
{
    std::vector<address_v4> list;
    for (const std::string& text : texts) list.push_back(asio::ip::make_address_v4(text));
    return list;
}

// Takes IPv6 text as well, since host name results may mix both kinds.
std::vector<asio::ip::address> any(std::vector<std::string> const& texts)
{
    std::vector<asio::ip::address> list;
    for (const std::string& text : texts) list.push_back(asio::ip::make_address(text));
    return list;
}

#if !defined(_WIN32)

using zentravik::transport::network::interface_ipv4_addresses;

// A getifaddrs list built by hand: each entry an interface name, its flags and an address.
// It is linked up when read, so that copies of it stay sound.
class InterfaceList {
public:
    // A colon in the address makes it an IPv6 entry, and a null address makes an entry without
    // one. Returns the list itself so that calls can be chained.
    InterfaceList& add(const char* name, unsigned flags, const char* address)
    {
        Entry& entry = entries_.emplace_back();
        // Copies at most 15 characters; the buffer starts zeroed, so its last byte still ends the
        // name.
        std::strncpy(entry.name, name, sizeof entry.name - 1);
        entry.node.ifa_flags = flags;
        if (address == nullptr) {
            entry.family = AF_UNSPEC;
        } else if (std::strchr(address, ':') != nullptr) {
            entry.family = AF_INET6;
            entry.v6.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &entry.v6.sin6_addr);
        } else {
            entry.family = AF_INET;
            entry.v4.sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &entry.v4.sin_addr);
        }
        return *this;
    }

    // Sets the pointers anew on each call, because they point into this object's own entries: in a
    // copied list they would still point into the source. The result is valid only while this list
    // lives, and has to be fetched again after an `add`.
    const ifaddrs* first()
    {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            Entry& entry = entries_[i];
            entry.node.ifa_name = entry.name;
            entry.node.ifa_next = i + 1 < entries_.size() ? &entries_[i + 1].node : nullptr;
            // An entry without an address gets a null pointer, which getifaddrs may also return
            // and the code under test must accept.
            entry.node.ifa_addr = entry.family == AF_INET  ? reinterpret_cast<sockaddr*>(&entry.v4)
                                  : entry.family == AF_INET6 ? reinterpret_cast<sockaddr*>(&entry.v6)
                                                             : nullptr;
        }
        // An empty list is a null pointer, as it is for getifaddrs.
        return entries_.empty() ? nullptr : &entries_.front().node;
    }

private:
    // The node points to the name and the address beside it, so the three are kept together.
    struct Entry {
        ifaddrs node{};
        char name[16]{};
        int family = AF_UNSPEC;
        sockaddr_in v4{};
        sockaddr_in6 v6{};
    };
    std::deque<Entry> entries_;
};

constexpr unsigned kUp = IFF_UP | IFF_RUNNING | IFF_BROADCAST;

// An entry counts when it is up and not loopback; whether it is running makes no difference.
// Addresses starting with 0, 127 or 255 are dropped even on an ordinary interface, and a repeated
// address is kept once, in its first place.
TEST(LocalIpv4, InterfaceEntriesThatAreUpAndNotLoopbackGiveTheirIpv4Addresses)
{
    struct Case {
        const char* name;
        InterfaceList interfaces;
        std::vector<std::string> expected;
    };
    Case cases[] = {
        {"loopback and two up",
         InterfaceList()
             .add("lo", IFF_UP | IFF_LOOPBACK | IFF_RUNNING, "127.0.0.1")
             .add("eth0", kUp, "192.168.1.10")
             .add("wlan0", kUp, "192.168.1.11"),
         {"192.168.1.10", "192.168.1.11"}},
        {"down, IPv6, no address",
         InterfaceList()
             .add("eth1", IFF_BROADCAST, "10.0.0.5")
             .add("eth0", kUp, "fe80::1")
             .add("tun0", kUp, nullptr)
             .add("eth0", kUp, "10.0.5.7"),
         {"10.0.5.7"}},
        {"up without carrier still counts",
         InterfaceList().add("eth0", IFF_UP, "172.16.0.9"), {"172.16.0.9"}},
        {"an alias is listed once",
         InterfaceList().add("eth0", kUp, "10.1.1.1").add("eth0:1", kUp, "10.1.1.1"),
         {"10.1.1.1"}},
        {"unusable first octets, link-local kept",
         InterfaceList()
             .add("a", kUp, "0.0.0.0")
             .add("b", kUp, "127.0.0.2")
             .add("c", kUp, "255.1.2.3")
             .add("d", kUp, "169.254.3.4"),
         {"169.254.3.4"}},
        {"only loopback", InterfaceList().add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1"), {}},
        {"empty list", InterfaceList(), {}},
    };
    // Not const, since `first` writes the links into the list.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(interface_ipv4_addresses(c.interfaces.first()), v4(c.expected));
    }
}

#endif

// The resolver counts its calls, which shows that it is not run when the interfaces already gave
// an address.
TEST(LocalIpv4, HostNameResultsAreAskedForOnlyWhenTheInterfacesGiveNothing)
{
    int asked = 0;
    auto resolver = [&] {
        ++asked;
        return any({"::1", "127.0.1.1", "192.168.7.3", "192.168.7.3", "10.2.2.2"});
    };
    EXPECT_EQ(local_ipv4_addresses_from(v4({"10.9.9.9"}), resolver), v4({"10.9.9.9"}));
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(local_ipv4_addresses_from({}, resolver), v4({"192.168.7.3", "10.2.2.2"}));
    EXPECT_EQ(asked, 1);
}

TEST(LocalIpv4, ResolvedAddressesKeepOnlyUsableIpv4)
{
    struct Case {
        std::vector<std::string> results;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"127.0.1.1"}, {}},
        {{}, {}},
        {{"fe80::2", "0.1.2.3", "255.255.255.255", "224.0.0.1"}, {"224.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.results.size());
        EXPECT_EQ(resolved_ipv4_addresses(any(c.results)), v4(c.expected));
    }
}

TEST(BroadcastAddresses, OneSlash24TargetPerUsableAddress)
{
    struct Case {
        std::vector<std::string> addresses;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"127.0.0.1", "10.1.1.1", "10.1.1.2", "10.1.2.1"}, {"10.1.1.255", "10.1.2.255"}},
        {{"192.168.1.10", "192.168.1.11"}, {"192.168.1.255"}},
        {{"10.0.5.7"}, {"10.0.5.255"}},
        {{"169.254.3.4"}, {"169.254.3.255"}},
        {{"0.0.0.0", "255.1.2.3"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // front() on an empty list is undefined, so the empty case gets a name of its own.
        SCOPED_TRACE(c.addresses.empty() ? std::string("empty") : c.addresses.front());
        EXPECT_EQ(broadcast_targets_from_local_addresses(v4(c.addresses)), v4(c.expected));
    }
}

}  // namespace
