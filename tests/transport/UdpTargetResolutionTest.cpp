/*
 * Checks the order in which a target is chosen: a configured address first, then the target the
 * messenger already has unless rediscovery is forced, and broadcast discovery last. The tests set
 * up the messenger's target, resolve, and compare the error, the target left behind and the log
 * lines. A counter in the replaced address source shows whether discovery was started at all.
 * Messages are compared in English, which the rig sets before each test.
 */
#include "transport/UdpTargetResolution.h"

#include "infra/Locale.h"
#include "support/LogCapture.h"
#include "support/LoopbackPeer.h"
#include "support/VirtualClock.h"
#include "support/VirtualPause.h"
#include "transport/AsioUdpMessenger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using asio::ip::udp;
using zentravik::DriverErrorCode;
using zentravik::infra::Locale;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::testing::LoopbackPeer;
using zentravik::testing::VirtualClock;
using zentravik::testing::VirtualPause;
using zentravik::transport::AsioUdpMessenger;
using zentravik::transport::resolve_target_endpoint;

const std::string kDeviceId = "1A2B-3C4D";

udp::endpoint endpoint(const char* address, unsigned short port)
{
    return udp::endpoint(asio::ip::make_address_v4(address), port);
}

// Every discovery here starts from a given list of host addresses, so that none can reach a
// real interface; those lists hold no usable address, so nothing is ever sent.
struct ResolutionRig : ::testing::Test {
    // Declared before the messenger, whose pause handler uses the clock and the pause, so that
    // both outlive it.
    VirtualClock clock;
    VirtualPause pause{clock};
    AsioUdpMessenger messenger;
    // Read each time a discovery asks for addresses, so a test fills it before it resolves. Left
    // alone it is empty, as on a host without a network.
    std::vector<asio::ip::address_v4> host_addresses;
    // Counts how often the host addresses were asked for; 0 means that no discovery was begun.
    int discoveries = 0;

    void SetUp() override
    {
        Locale::set_locale(std::wstring_view(L"en"));
        pause.install(messenger);
        messenger.set_address_source([this] {
            ++discoveries;
            return host_addresses;
        });
    }
};

TEST_F(ResolutionRig, ConfiguredAddressBecomesTheTargetWithoutTraffic)
{
    struct Case {
        const char* configured;
        bool force;
    };
    const Case cases[] = {{"192.168.1.20", false}, {"192.168.1.20", true}, {"0.0.0.0", false},
                          {"255.255.255.255", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + (c.force ? " forced" : ""));
        // Made anew for each case, so that the comparison sees the lines of that case alone.
        LogCapture log;
        // An old target that differs in address and port, so that the check below shows both were
        // replaced; the port becomes 8412 and is not carried over.
        messenger.set_target_endpoint(endpoint("10.0.0.1", 1));
        EXPECT_FALSE(resolve_target_endpoint(messenger, kDeviceId, std::string(c.configured),
                                             c.force)
                         .has_value());
        EXPECT_EQ(messenger.target_endpoint(), endpoint(c.configured, 8412));
        EXPECT_EQ(log.records(),
                  (std::vector<LogRecord>{
                      {"info", "UDP target: direct IpAddress=" + std::string(c.configured) +
                                   ":8412"}}));
        EXPECT_EQ(discoveries, 0);
    }
}

// A bad address is an error and not the same as none: even with `force` set there is no fallback
// to discovery.
TEST_F(ResolutionRig, ConfiguredAddressOutsideStrictDottedDecimalIsRefused)
{
    // Covers leading zeros, too few or too many parts, a part above 255, spaces, an empty part,
    // hex, a host name, a sign and a prefix length. Leading zeros matter because some parsers read
    // them as octal, which would turn 020 into 16 and address another device.
    const char* const cases[] = {"192.168.001.020", "192.168.1.020", "01.2.3.4", "1.2.3",
                                 "1.2.3.4.5",       "256.1.1.1",     "1.2.3.4 ", " 1.2.3.4",
                                 "1..2.3",          "0x7f.0.0.1",    "host",     "1.2.3.-4",
                                 "1.2.3.4/24",      "1.2.3.0004"};
    for (const char* configured : cases) {
        SCOPED_TRACE(configured);
        LogCapture log;
        messenger.set_target_endpoint(endpoint("10.0.0.1", 1));
        const auto error =
            resolve_target_endpoint(messenger, kDeviceId, std::string(configured), true);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, DriverErrorCode::ConnectFailed);
        EXPECT_EQ(error->message, L"Invalid device IP address");
        // The refused address leaves the earlier target in place.
        EXPECT_EQ(messenger.target_endpoint(), endpoint("10.0.0.1", 1));
        EXPECT_EQ(log.records(),
                  (std::vector<LogRecord>{
                      {"warning", "UDP target: invalid configured IpAddress=" +
                                      std::string(configured)}}));
        EXPECT_EQ(discoveries, 0);
    }
}

TEST_F(ResolutionRig, CachedTargetIsReusedUnlessForced)
{
    struct Case {
        std::optional<std::string> configured;
    };
    // An empty text counts as no configured address and is not refused as an invalid one.
    const Case cases[] = {{std::nullopt}, {std::string()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured ? "empty text" : "none");
        LogCapture log;
        // Its port differs from the default 8412, which shows that the cached endpoint is reused
        // whole.
        messenger.set_target_endpoint(endpoint("10.0.1.7", 5000));
        EXPECT_FALSE(resolve_target_endpoint(messenger, kDeviceId, c.configured, false));
        EXPECT_EQ(messenger.target_endpoint(), endpoint("10.0.1.7", 5000));
        EXPECT_EQ(log.texts(),
                  std::vector<std::string>{"UDP target: reuse cached endpoint 10.0.1.7:5000"});
        EXPECT_EQ(discoveries, 0);
    }
}

TEST_F(ResolutionRig, ForcedRediscoveryWithoutUsableAddressesFailsAndLeavesNoTarget)
{
    // Both are ruled out by their first octet, so no broadcast target can be derived and discovery
    // ends before it sends.
    host_addresses = {asio::ip::make_address_v4("127.0.0.1"),
                      asio::ip::make_address_v4("0.0.0.0")};
    LoopbackPeer app;
    // The old target is a real peer, so that a datagram sent to it by mistake would be seen at the
    // end of the test.
    messenger.set_target_endpoint(app.endpoint());
    LogCapture log;
    const auto error = resolve_target_endpoint(messenger, kDeviceId, std::nullopt, true);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::ConnectFailed);
    EXPECT_EQ(error->message, L"Zentravik device was not found on the network");
    EXPECT_EQ(discoveries, 1);
    // Forcing gives up the old target even when nothing is found in its place, so later sends fail
    // instead of reaching a stale address.
    EXPECT_FALSE(messenger.target_endpoint().has_value());
    // The host addresses are logged as they were given, before filtering, so the log shows why the
    // target list is empty.
    EXPECT_EQ(log.records(),
              (std::vector<LogRecord>{
                  {"info", "UDP target: broadcast discovery (force rediscover)"},
                  {"info", "UDP discovery: start DeviceID=1A2B-3C4D, port=8412, ping_bytes=15, "
                           "attempts_per_broadcast=10, receive_timeout_ms=1000"},
                  {"info", "UDP discovery: local IPv4 addresses: 127.0.0.1, 0.0.0.0"},
                  {"info", "UDP discovery: broadcast targets: (none)"},
                  {"warning", "UDP discovery: no usable broadcast targets (host has no routable "
                              "IPv4 except 0.x/127.x/255.x \xE2\x80\x94 check Wi-Fi/Ethernet or "
                              "specify IpAddress)"}}));
    EXPECT_FALSE(app.receive(std::chrono::milliseconds(50)).has_value());
    // Without a target nothing more can be sent.
    const auto send = messenger.send("x");
    ASSERT_TRUE(send.has_value());
    EXPECT_EQ(send->message, L"Device network address is not defined");
}

// Without a cached target there is nothing to reuse, so discovery runs although it is not forced.
// The first log line then lacks the "force rediscover" note.
TEST_F(ResolutionRig, WithoutTargetAnUnforcedResolutionDiscovers)
{
    LogCapture log;
    const auto error = resolve_target_endpoint(messenger, kDeviceId, std::nullopt, false);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, L"Zentravik device was not found on the network");
    EXPECT_EQ(discoveries, 1);
    const std::vector<std::string> texts = log.texts();
    // front() needs at least one line, hence the assertion.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "UDP target: broadcast discovery");
    // The third line, after the choice of discovery and its start. at() throws if there are fewer
    // lines.
    EXPECT_EQ(texts.at(2), "UDP discovery: local IPv4 addresses: (none)");
}

}  // namespace
