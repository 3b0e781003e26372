// Runs only inside netns-run (see tests/CMakeLists.txt): the host side of throwaway namespaces
// whose peers run the app simulator on port 8412. Every test first makes sure that the host
// addresses are those test links, so that no broadcast can reach a real network.
#include "infra/Locale.h"
#include "infra/TextConversion.h"
#include "support/LogCapture.h"
#include "support/VirtualClock.h"
#include "support/VirtualPause.h"
#include "transport/AsioUdpMessenger.h"
#include "transport/LocalIpv4.h"
#include "transport/UdpTransportFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using zentravik::DriverErrorCode;
using zentravik::PacketKind;
using zentravik::TestResult;
using zentravik::infra::Locale;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::testing::VirtualClock;
using zentravik::testing::VirtualPause;
using zentravik::transport::AsioUdpMessenger;
using zentravik::transport::create_udp_transport;
using zentravik::transport::ITransport;

// The simulators answer the lookup of this identifier, and the failure record repeats it as
// DeviceID=1A2B-3C4D.
const std::string kDeviceId = "1A2B-3C4D";

bool on_test_link(const asio::ip::address_v4& address)
{
    const auto bytes = address.to_bytes();
    return bytes[0] == 10 && (bytes[1] == 77 || bytes[1] == 78);
}

// Searching backwards from position 0 can match only at the very start, so this counts prefixes
// and not occurrences inside a text. Callers leave off the varying tail, such as the attempt
// number, to count a whole family of records.
std::size_t count_starting(const std::vector<std::string>& texts, const std::string& start)
{
    return static_cast<std::size_t>(std::count_if(
        texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; }));
}

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Pause takes the clock by reference, so the clock has to be declared before it. The messenger is
// held by a shared pointer because the transport tests hand the same object to
// create_udp_transport.
struct Namespaced : ::testing::Test {
    VirtualClock clock;
    VirtualPause pause{clock};
    std::shared_ptr<AsioUdpMessenger> messenger = std::make_shared<AsioUdpMessenger>();

    // A fatal assertion here makes GoogleTest skip the test body, so discover() is not reached
    // unless each address has passed the check. The locale is fixed to English because one test
    // compares the text of the error.
    void SetUp() override
    {
        Locale::set_locale(std::wstring_view(L"en"));
        const std::vector<asio::ip::address_v4> addresses =
            zentravik::transport::local_ipv4_addresses();
        // Without this check an empty list would pass the loop below without testing a single
        // address.
        ASSERT_FALSE(addresses.empty()) << "not inside netns-run";
        for (const auto& address : addresses) {
            ASSERT_TRUE(on_test_link(address))
                << address.to_string() << ": not inside netns-run, no broadcast is sent";
        }
        pause.real_wait = std::chrono::milliseconds(2);
        pause.install(*messenger);
    }
};

// netns-run -l 10.77.0.1/24,10.77.0.2/24 -l 10.78.0.1/24,10.78.0.2/24 -s '<sim>'
TEST_F(Namespaced, AppOnTheSecondSubnetIsFoundAfterTheFirstIsExhausted)
{
    LogCapture log;
    // The returned optional holds an error, so an empty one means that the device was found.
    ASSERT_FALSE(messenger->discover(kDeviceId));
    EXPECT_EQ(messenger->target_endpoint(),
              asio::ip::udp::endpoint(asio::ip::make_address_v4("10.78.0.2"), 8412));
    const std::vector<std::string> texts = log.texts();
    EXPECT_TRUE(contains(texts, "UDP discovery: local IPv4 addresses: 10.77.0.1, 10.78.0.1"));
    EXPECT_TRUE(contains(texts, "UDP discovery: broadcast targets: 10.77.0.255, 10.78.0.255"));
    // No simulator runs behind the first link, so the target there uses up its ten attempts: ten
    // pings and ten records without a response.
    EXPECT_EQ(count_starting(texts, "UDP discovery: ping sent target=10.77.0.255:8412"), 10u);
    EXPECT_EQ(count_starting(texts, "UDP discovery: no response from 10.77.0.255, attempt="),
              10u);
    EXPECT_TRUE(contains(texts, "UDP discovery: no response from 10.77.0.255, attempt=10, "
                                "reason=UDP response timed out"));
    // The attempt counter starts again for each target, so the eleventh ping overall is reported
    // as attempt=1. This record must also be the last one.
    EXPECT_EQ(texts.back(),
              "UDP discovery: device found at 10.78.0.2:8412 (via broadcast 10.78.0.255, "
              "attempt=1)");
}

// netns-run -l 10.77.0.1/24,10.77.0.2/24 -s '<sim>' -l 10.78.0.1/24,10.78.0.2/24 -s '<sim>'
TEST_F(Namespaced, AppsOnBothSubnetsTheFirstTargetWins)
{
    LogCapture log;
    ASSERT_FALSE(messenger->discover(kDeviceId));
    EXPECT_EQ(messenger->target_endpoint(),
              asio::ip::udp::endpoint(asio::ip::make_address_v4("10.77.0.2"), 8412));
    EXPECT_EQ(log.texts().back(),
              "UDP discovery: device found at 10.77.0.2:8412 (via broadcast 10.77.0.255, "
              "attempt=1)");
}

// netns-run -l 10.77.0.1/24,10.77.0.2/24 -s '<sim> --error-at 0 --garbage-at 1'
TEST_F(Namespaced, ErrorAndUndecodableAnswersOnlyEndTheirAttempt)
{
    LogCapture log;
    ASSERT_FALSE(messenger->discover(kDeviceId));
    const std::vector<std::string> texts = log.texts();
    // The first ping gets an error status and the second an answer that does not decode. Each
    // costs one attempt and is logged under the sender's address, not the broadcast address.
    EXPECT_TRUE(contains(texts, "UDP discovery: unexpected status from 10.77.0.2, status=Error, "
                                "broadcast=10.77.0.255"));
    EXPECT_TRUE(contains(texts, "UDP discovery: invalid response from 10.77.0.2, bytes=2, "
                                "broadcast=10.77.0.255"));
    // Two spoiled attempts and one good one make three pings, which agrees with attempt=3 in the
    // final record.
    EXPECT_EQ(count_starting(texts, "UDP discovery: ping sent"), 3u);
    EXPECT_EQ(texts.back(),
              "UDP discovery: device found at 10.77.0.2:8412 (via broadcast 10.77.0.255, "
              "attempt=3)");
}

// netns-run -l 10.77.0.1/24,10.77.0.2/24 -s '<sim> --silent'
TEST_F(Namespaced, SilentAppFailsAfterTenAttemptsPerTarget)
{
    LogCapture log;
    const auto error = messenger->discover(kDeviceId);
    // The assertion has to be fatal, since the next lines dereference the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::ConnectFailed);
    EXPECT_EQ(error->message, L"Zentravik device was not found on the network");
    // A failed search must leave no endpoint behind that a later connect could take for a found
    // device.
    EXPECT_FALSE(messenger->target_endpoint().has_value());
    // One target with ten attempts gives send_attempts=10, and each attempt ends in a receive
    // timeout, so the other three counters stay at 0.
    EXPECT_EQ(log.records().back(),
              (LogRecord{"error", "UDP discovery: failed DeviceID=1A2B-3C4D, broadcasts=1, "
                                  "send_attempts=10, send_errors=0, receive_timeouts=10, "
                                  "decode_errors=0, bad_status=0"}));
    // Ten attempts at 1000 ms each, counted on the virtual clock.
    EXPECT_EQ(clock.elapsed_ms(), 10000u);
}

// netns-run -l 10.77.0.1/24,10.77.0.2/24 -s '<sim>'
TEST_F(Namespaced, DirectTransportFindsReusesAndRediscoversTheApp)
{
    // No configured address is given, so the transport has to find the device by broadcast.
    const std::shared_ptr<ITransport> transport = create_udp_transport(messenger, std::nullopt);
    LogCapture log;
    ASSERT_FALSE(transport->connect(L"1A2B-3C4D"));
    // The 65,536 ASCII characters are more than one UDP datagram over IPv4 can carry (65,507 bytes
    // of payload).
    std::string table(1 << 16, 'x');
    ASSERT_FALSE(transport->upload(zentravik::infra::utf8_to_wide(table), PacketKind::First));

    // A second connect with another identifier reuses the endpoint found.
    ASSERT_FALSE(transport->connect(L"FFFF-0000"));
    EXPECT_EQ(count_starting(log.texts(), "UDP target: reuse cached endpoint 10.77.0.2:8412"), 1u);
    // The log is not cleared between steps, so these counts are running totals: still one
    // discovery after two connects, and two after the test below.
    EXPECT_EQ(count_starting(log.texts(), "UDP discovery: start"), 1u);

    // A test always looks again.
    const auto tested = transport->test(L"1A2B-3C4D");
    // The result is a variant, and holding a TestResult is what marks success.
    ASSERT_TRUE(std::holds_alternative<TestResult>(tested));
    EXPECT_TRUE(contains(log.texts(), "UDP target: broadcast discovery (force rediscover)"));
    EXPECT_EQ(count_starting(log.texts(), "UDP discovery: start"), 2u);
}

// netns-run -l 10.77.0.1/24,10.77.0.2/24 -s '<sim>'
TEST_F(Namespaced, ConfiguredAddressIsUsedWithoutBroadcast)
{
    const std::shared_ptr<ITransport> transport =
        create_udp_transport(messenger, std::string("10.77.0.2"));
    LogCapture log;
    ASSERT_FALSE(transport->connect(L"1A2B-3C4D"));
    const auto tested = transport->test(L"1A2B-3C4D");
    ASSERT_TRUE(std::holds_alternative<TestResult>(tested));
    EXPECT_EQ(std::get<TestResult>(tested).description, L"Zentravik simulator");
    const std::vector<std::string> texts = log.texts();
    // One record comes from connect and one from test, so with a configured address even a test,
    // which otherwise forces a new discovery, goes straight to it.
    EXPECT_EQ(count_starting(texts, "UDP target: direct IpAddress=10.77.0.2:8412"), 2u);
    // The prefix covers each kind of discovery record used in these tests, so a single broadcast
    // attempt would show up here.
    EXPECT_EQ(count_starting(texts, "UDP discovery"), 0u);
}

}  // namespace
