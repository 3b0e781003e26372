#include "core/DriverSession.h"

#include "infra/Locale.h"
#include "infra/TextConversion.h"
#include "protocol/UdpFrame.h"
#include "transport/AsioUdpMessenger.h"
#include "transport/UdpTransportFactory.h"

#include "support/AppSimulator.h"
#include "support/DescriptorsExhausted.h"
#include "support/LogCapture.h"
#include "support/VirtualClock.h"
#include "support/VirtualPause.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using zentravik::ConnectionType;
using zentravik::DriverErrorCode;
using zentravik::MaybeError;
using zentravik::PacketKind;
using zentravik::Result;
using zentravik::core::DriverSession;
using zentravik::core::ParameterStore;
using zentravik::infra::Locale;
using zentravik::protocol::MessageType;
using zentravik::testing::AppSimulator;
using zentravik::testing::AppSimulatorOptions;
using zentravik::testing::descriptors_cannot_be_exhausted;
using zentravik::testing::DescriptorsExhausted;
using zentravik::testing::kSocketFailureSpares;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::testing::PostedEnvelope;
using zentravik::testing::VirtualClock;
using zentravik::testing::VirtualPause;
using zentravik::transport::AsioUdpMessenger;
using zentravik::transport::create_udp_transport;

class DriverSessionDirectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Locale::set_locale(std::wstring_view(L"en"));
        store.set_device_id(L"ab12-cd34");
    }
    void TearDown() override { Locale::reset_for_tests(); }

    ParameterStore store;
    DriverSession session{store};
};

// Every type but 0 makes the direct transport. A configured address that does not convert is
// refused by it before anything is sent, so its kind shows without traffic.
TEST_F(DriverSessionDirectTest, AnyTypeButZeroCreatesTheDirectTransport)
{
    // 1 is ConnectionType::Direct and 7 matches no named type; both must lead to the same
    // transport.
    for (const unsigned type : {1u, 7u}) {
        SCOPED_TRACE(type);
        // Drops the transport of the previous round; otherwise type 7 would run on the one made
        // for type 1. The store keeps its values, so the record still shows ab12-cd34.
        session.reset_for_tests();
        store.set_connection_type(static_cast<ConnectionType>(type));
        store.set_ip_address("192.168.001.020");
        const LogCapture log;

        const MaybeError error = session.open();

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(DriverErrorCode::ConnectFailed, error->code);
        EXPECT_EQ(L"Invalid device IP address", error->message);
        // The warning between start and failure comes from the direct transport, which is what
        // proves the choice. Code 500 is ConnectFailed.
        EXPECT_EQ((std::vector<LogRecord>{
                      {"info", "Connection parameters: DeviceID=ab12-cd34, ConnectionType=" +
                                   std::to_string(type) +
                                   ", EventLogging=false, IpAddress=192.168.001.020"},
                      {"info", "ConnectEquipment: start"},
                      {"warning", "UDP target: invalid configured IpAddress=192.168.001.020"},
                      {"error", "ConnectEquipment failed: code=500 Invalid device IP address"}}),
                  log.records());
    }
}

// The real factory with no descriptor to spare makes no transport, and the session keeps none;
// once descriptors are free again the next table call makes one. Its configured address does
// not convert, so the new transport shows by its own refusal, before anything is sent.
TEST_F(DriverSessionDirectTest, TransportThatCannotBeMadeIsMadeByTheNextCall)
{
    if (const char* reason = descriptors_cannot_be_exhausted()) GTEST_SKIP() << reason;
    store.set_ip_address("192.168.001.020");
    const std::wstring prefix = L"Failed to connect equipment: ";
    for (const std::size_t spare : kSocketFailureSpares) {
        SCOPED_TRACE(spare);
        session.reset_for_tests();
        MaybeError failed;
        {
            DescriptorsExhausted exhausted(spare);
            failed = session.upload_table(L"<t/>", PacketKind::First);
        }
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(DriverErrorCode::ConnectFailed, failed->code);
        EXPECT_EQ(0u, failed->message.rfind(prefix, 0));
        EXPECT_LT(prefix.size(), failed->message.size()) << "the system's reason follows";

        const LogCapture log;
        EXPECT_FALSE(session.close().has_value());
        const MaybeError refused = session.upload_table(L"<t/>", PacketKind::First);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(L"Invalid device IP address", refused->message);
        EXPECT_EQ((std::vector<LogRecord>{
                      {"info", "DisconnectEquipment: start"},
                      {"info", "DisconnectEquipment: transport not initialized"},
                      {"info", "UploadTable: start, packet=first"},
                      {"warning", "UDP target: invalid configured IpAddress=192.168.001.020"},
                      {"error", "ensure_transport_ready failed: code=500 Invalid device IP address"}}),
                  log.records());
    }
}

// The session over the driver's real socket and the simulator on 127.0.0.1, timed by the
// virtual clock. Discovery would start from no host address, so nothing reaches a real
// interface.
TEST_F(DriverSessionDirectTest, TableOperationsReachTheAppOverUdp)
{
    // The pause refers to this clock, so the clock is declared first and destroyed last.
    VirtualClock clock;
    VirtualPause pause{clock};
    AppSimulatorOptions options;
    options.device_id = "AB12-CD34";
    options.table = "<table><row name=\"Кефир\"/></table>";
    AppSimulator app(options);
    auto messenger = std::make_shared<AsioUdpMessenger>();
    pause.install(*messenger);
    messenger->set_address_source([] { return std::vector<asio::ip::address_v4>{}; });
    // The port is known once the simulator exists, so the simulator is created before the target
    // is set.
    messenger->set_target_endpoint(
        asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), app.port()));
    // No configured address is passed; the target is the endpoint given to the messenger above.
    session.set_transport(create_udp_transport(messenger, std::nullopt));

    const std::wstring table = L"<table><row name=\"Молоко\" qty=\"2\"/></table>";
    EXPECT_FALSE(session.upload_table(table, PacketKind::Last).has_value());
    const std::vector<PostedEnvelope> envelopes = app.envelopes();
    // The table arrives as one envelope. The assertion guards the indexing below.
    ASSERT_EQ(1u, envelopes.size());
    // The simulator keeps the XML as UTF-8 bytes, so the wide text is converted before comparing.
    EXPECT_EQ(zentravik::infra::wide_to_utf8(table), envelopes[0].xml);
    EXPECT_EQ("last", envelopes[0].pack);

    const Result<std::wstring> downloaded = session.download_table();
    ASSERT_TRUE(std::holds_alternative<std::wstring>(downloaded));
    EXPECT_EQ(L"<table><row name=\"Кефир\"/></table>", std::get<std::wstring>(downloaded));

    EXPECT_FALSE(session.clear_table().has_value());
    EXPECT_TRUE(app.cleared());

    // One connect served all three operations.
    EXPECT_EQ(1u, app.request_count(MessageType::Ping));
    EXPECT_EQ(nullptr, session.last_error());
    // No sleep was recorded on the virtual clock, so none of the operations had to wait between
    // attempts.
    EXPECT_TRUE(clock.sleeps_ms().empty());
}

}  // namespace
