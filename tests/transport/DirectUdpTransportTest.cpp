#include "transport/DirectUdpTransport.h"

#include "addin/FailingAllocation.h"
#include "infra/Locale.h"
#include "protocol/UdpFramer.h"
#include "support/LogCapture.h"
#include "support/ScriptedMessenger.h"
#include "support/VirtualClock.h"
#include "transport/UdpTransportFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::MaybeError;
using zentravik::PacketKind;
using zentravik::Result;
using zentravik::TestResult;
using zentravik::infra::Locale;
using zentravik::protocol::MessageType;
using zentravik::protocol::UdpFrame;
using zentravik::protocol::UdpFramer;
using zentravik::testing::data_answer;
using zentravik::testing::error_answer;
using zentravik::testing::FailNextAllocation;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::testing::ok_answer;
using zentravik::testing::ScriptedMessenger;
using zentravik::testing::VirtualClock;
using zentravik::transport::create_udp_transport;
using zentravik::transport::ITransport;

// Upper-case Latin digits; the first test spells the same identifier with Cyrillic letters and
// lower case and expects it to count as equal.
const std::wstring kDeviceId = L"1A2B-3C4D";
// Meets the conditions for connecting: three features and protocol 2. The refused replies further
// down each break one of them or are not JSON.
const std::string kFullReply =
    R"({"demo":"Demo app","features":["indexedAck","abort","transferId"],"udpProto":2})";

// The app as the scripted messenger plays it: answers by the type of the last request.
struct FakeApp {
    // The fields are read at each reply, so a change takes effect with the next request.
    std::string test_reply = kFullReply;
    std::string table;
    bool fail_posts = false;

    std::optional<std::string> operator()(std::string_view last_sent) const
    {
        UdpFrame frame;
        // No value means no reply to a datagram that is not a valid frame.
        if (!UdpFramer::decode(last_sent, frame)) return std::nullopt;
        switch (frame.type) {
        case MessageType::Test: return data_answer(0, 0, test_reply);
        case MessageType::PostV2:
            if (fail_posts) return error_answer("Table is locked");
            // The acknowledgement carries the index of the block it answers.
            return ok_answer(frame.index);
        case MessageType::GetV2: {
            // Block i starts at byte i * 1008, so index 2 starts at 2016. Past the end of the
            // table the block is empty; the check is needed because substr throws when the start
            // lies beyond the size. Each answer also carries the size of the whole table.
            const std::size_t start = std::size_t{frame.index} * 1008;
            const std::string chunk = start < table.size() ? table.substr(start, 1008) : "";
            return data_answer(frame.index, static_cast<std::uint32_t>(table.size()), chunk);
        }
        // Ping, Clear and Abort come here and get a plain acknowledgement.
        default: return ok_answer();
        }
    }
};

// The messenger is built from the clock and the transport from the messenger, so the members must
// stay in this order. The transport is declared last and so goes first, while the app that the
// responder calls still exists.
struct TransportRig : ::testing::Test {
    VirtualClock clock;
    std::shared_ptr<ScriptedMessenger> messenger = std::make_shared<ScriptedMessenger>(clock);
    FakeApp app;
    std::shared_ptr<ITransport> transport = create_udp_transport(messenger, std::nullopt);

    void SetUp() override
    {
        Locale::set_locale(std::wstring_view(L"en"));
        // Captures the rig and not a copy of `app`, or later changes to its fields would have no
        // effect.
        messenger->set_responder([this](std::string_view last) { return app(last); });
    }
    // The locale is not part of the rig and outlives it, so it is set again here to keep English
    // from reaching later tests.
    void TearDown() override { Locale::set_locale(std::wstring_view(L"ru")); }

    // Covers the datagrams since the rig was built, those of connect included, so expected lists
    // start with Ping and Test where a test connects first. One that cannot be decoded fails the
    // test but does not stop the loop.
    std::vector<MessageType> sent_types() const
    {
        std::vector<MessageType> types;
        for (const auto& datagram : messenger->sent()) {
            UdpFrame frame;
            EXPECT_TRUE(UdpFramer::decode(datagram.bytes, frame));
            types.push_back(frame.type);
        }
        return types;
    }

    // Needs at least one sent datagram, as back() on an empty list is undefined. Called right
    // after an upload, it reads the frame of that upload.
    std::uint32_t last_transfer_id() const
    {
        UdpFrame frame;
        EXPECT_TRUE(UdpFramer::decode(messenger->sent().back().bytes, frame));
        return frame.transfer_id;
    }
};

// Stops before the error is read if there is none; the return leaves only this helper, so the test
// itself goes on.
void expect_error(const MaybeError& error, DriverErrorCode code, const std::wstring& message)
{
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, code);
    EXPECT_EQ(error->message, message);
}

// Results are optional errors, so ASSERT_FALSE means the call succeeded. The identifier below is
// split into several literals because a hex escape would otherwise take in the hex digit that
// follows it.
TEST_F(TransportRig, ConnectPingsTestsAndTakesTransferIdentifiersInTurn)
{
    ASSERT_FALSE(transport->connect(kDeviceId));
    EXPECT_TRUE(transport->is_connected());
    EXPECT_EQ(sent_types(), (std::vector<MessageType>{MessageType::Ping, MessageType::Test}));

    // The same identifier, also in Cyrillic look-alikes and lower case, sends nothing.
    ASSERT_FALSE(transport->connect(L"1\x0410" L"2\x0412-3\x0421" L"4d"));
    // Still the Ping and Test of the first connect.
    EXPECT_EQ(messenger->sent().size(), 2u);

    ASSERT_FALSE(transport->upload(L"<t/>", PacketKind::First));
    EXPECT_EQ(last_transfer_id(), 1u);

    ASSERT_FALSE(transport->disconnect());
    EXPECT_FALSE(transport->is_connected());
    // Disconnecting after a first packet ends with an Abort to the app.
    EXPECT_EQ(sent_types().back(), MessageType::Abort);

    ASSERT_FALSE(transport->connect(kDeviceId));
    ASSERT_FALSE(transport->upload(L"<t/>", PacketKind::Last));
    // The counter belongs to the transport and not to the connection: the second connection goes
    // on with 2 and does not start at 1 again.
    EXPECT_EQ(last_transfer_id(), 2u);
}

// An identifier is checked before anything is sent, in the same way for connect, test, download
// and clear. A refused connect also leaves the existing connection open.
TEST_F(TransportRig, InvalidIdentifierIsRefusedEverywhereAndLeavesTheConnection)
{
    ASSERT_FALSE(transport->connect(kDeviceId));
    const std::size_t sent_before = messenger->sent().size();
    const std::wstring kInvalid = L"Invalid application identifier (DeviceID)";
    // Starts after the successful connect, so that it holds the records of the four refusals only.
    LogCapture log;

    // Has the right length and shape, but G is not a hex digit.
    expect_error(transport->connect(L"1A2B-3C4G"), DriverErrorCode::InvalidParameter, kInvalid);
    const Result<TestResult> tested = transport->test(L"1A2B");
    ASSERT_TRUE(std::holds_alternative<DriverError>(tested));
    EXPECT_EQ(std::get<DriverError>(tested).code, DriverErrorCode::InvalidParameter);
    const Result<std::wstring> downloaded = transport->download(L"");
    ASSERT_TRUE(std::holds_alternative<DriverError>(downloaded));
    EXPECT_EQ(std::get<DriverError>(downloaded).message, kInvalid);
    // Cyrillic letters that resemble no hex digit, so they cannot be mapped to Latin ones as the
    // look-alikes are.
    expect_error(transport->clear(L"\x0416\x0416\x0416\x0416-0000"),
                 DriverErrorCode::InvalidParameter, kInvalid);

    EXPECT_TRUE(transport->is_connected());
    EXPECT_EQ(messenger->sent().size(), sent_before);
    const std::vector<LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0],
              (LogRecord{"error", "Invalid DeviceID format: value=1A2B-3C4G, bytes=9 (expected "
                                  "XXXX-XXXX with Latin hex digits, not Cyrillic look-alikes)"}));
    // The length is counted in UTF-8 bytes: four letters of two bytes and five ASCII characters
    // give 13, though the text has 9 characters.
    EXPECT_EQ(records[3].text,
              "Invalid DeviceID format: value=\xD0\x96\xD0\x96\xD0\x96\xD0\x96-0000, bytes=13 "
              "(expected XXXX-XXXX with Latin hex digits, not Cyrillic look-alikes)");
}

// The first three replies each lack one feature, the fourth has the wrong protocol and the last
// cannot be parsed. All end in the same error and leave the transport unconnected, so the next
// reply can be tried on the same rig.
TEST_F(TransportRig, AppWithoutAllThreeFeaturesIsNotConnected)
{
    const char* const replies[] = {
        R"({"features":["indexedAck","abort"],"udpProto":2})",
        R"({"features":["indexedAck","transferId"],"udpProto":2})",
        R"({"features":["abort","transferId"],"udpProto":2})",
        R"({"features":["indexedAck","abort","transferId"],"udpProto":1})",
        "not json",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        app.test_reply = reply;
        expect_error(transport->connect(kDeviceId), DriverErrorCode::ConnectFailed,
                     L"The device app does not support UDP v2.1. Update the app.");
        EXPECT_FALSE(transport->is_connected());
        expect_error(transport->upload(L"<t/>", PacketKind::First), DriverErrorCode::UploadFailed,
                     L"Device is not connected");
    }
}

// The connection is checked before the post, so there is no Abort either, unlike after a post that
// the app refused.
TEST_F(TransportRig, UploadNeedsAConnectionAndSendsNothingWithout)
{
    expect_error(transport->upload(L"<t/>", PacketKind::First), DriverErrorCode::UploadFailed,
                 L"Device is not connected");
    EXPECT_TRUE(messenger->sent().empty());
    // Disconnecting a fresh transport sends nothing either.
    EXPECT_FALSE(transport->disconnect());
    EXPECT_TRUE(messenger->sent().empty());
}

// The app's own text becomes the message of the error. The single PostV2 in the list shows that an
// error answer is not retried; the Abort follows it at once.
TEST_F(TransportRig, FailedPostIsFollowedByAbortAndKeepsTheConnection)
{
    ASSERT_FALSE(transport->connect(kDeviceId));
    app.fail_posts = true;
    expect_error(transport->upload(L"<t/>", PacketKind::Regular), DriverErrorCode::UploadFailed,
                 L"Table is locked");
    EXPECT_EQ(sent_types(), (std::vector<MessageType>{MessageType::Ping, MessageType::Test,
                                                      MessageType::PostV2, MessageType::Abort}));
    EXPECT_TRUE(transport->is_connected());
}

TEST_F(TransportRig, TestWhileConnectedKeepsTheFeaturesOfTheConnection)
{
    ASSERT_FALSE(transport->connect(kDeviceId));
    // A reply with which connect would fail. Test reports it as a success, since the app did
    // answer, but must not store its empty feature list in the open connection.
    app.test_reply = R"({"demo":"Old app","features":[],"udpProto":2})";
    const Result<TestResult> tested = transport->test(kDeviceId);
    ASSERT_TRUE(std::holds_alternative<TestResult>(tested));
    EXPECT_TRUE(std::get<TestResult>(tested).success);
    EXPECT_EQ(std::get<TestResult>(tested).description, L"Old app");
    EXPECT_TRUE(transport->is_connected());
    // The connection still posts, which it would refuse without the three features.
    EXPECT_FALSE(transport->upload(L"<t/>", PacketKind::First));
    EXPECT_EQ(sent_types().back(), MessageType::PostV2);
}

// Memory that runs out anywhere in a test leaves the connection with its features, as a test that
// fails does. A reply that is no object lacks every feature too, and it keeps the JSON library's
// destructor, which cannot survive a failed allocation, out of the way.
TEST_F(TransportRig, ExceptionInTestWhileConnectedKeepsTheFeaturesOfTheConnection)
{
    ASSERT_FALSE(transport->connect(kDeviceId));
    app.test_reply = R"("Old app")";
    for (std::size_t after = 0;; ++after) {
        SCOPED_TRACE(after);
        ASSERT_LT(after, 10000u) << "the test never got through";
        bool threw = false;
        {
            FailNextAllocation failing(after);
            try {
                transport->test(kDeviceId);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        ASSERT_TRUE(transport->is_connected());
        const MaybeError uploaded = transport->upload(L"<t/>", PacketKind::First);
        ASSERT_FALSE(uploaded) << uploaded->message;
        EXPECT_EQ(sent_types().back(), MessageType::PostV2);
        if (!threw) {
            EXPECT_GT(after, 0u) << "the test made no allocation to fail";
            break;
        }
    }
}

// Sends Test alone, without the Ping that connect sends first. The description comes from the
// "demo" field of the reply.
TEST_F(TransportRig, TestWithoutConnectionRunsAndConnectsNothing)
{
    const Result<TestResult> tested = transport->test(kDeviceId);
    ASSERT_TRUE(std::holds_alternative<TestResult>(tested));
    EXPECT_EQ(std::get<TestResult>(tested).description, L"Demo app");
    EXPECT_FALSE(transport->is_connected());
    EXPECT_EQ(sent_types(), std::vector<MessageType>{MessageType::Test});
}

TEST_F(TransportRig, DownloadAndClearWorkWithoutConnection)
{
    // Two bytes for the last letter make 1502 in all: one block of 1008 and one of 494, so two
    // GetV2 requests. The size in the answers tells when the table is complete, with no third
    // request needed. Decoded, the text has 1501 characters.
    app.table = std::string(1500, 'x') + "\xD0\x96";
    const Result<std::wstring> table = transport->download(kDeviceId);
    ASSERT_TRUE(std::holds_alternative<std::wstring>(table));
    EXPECT_EQ(std::get<std::wstring>(table), std::wstring(1500, L'x') + L"\x0416");
    EXPECT_FALSE(transport->clear(kDeviceId));
    EXPECT_EQ(sent_types(), (std::vector<MessageType>{MessageType::GetV2, MessageType::GetV2,
                                                      MessageType::Clear}));
}

// A failed connect to another identifier gives up the connection that was open before, unlike an
// invalid identifier, which is refused before it is touched.
TEST_F(TransportRig, FailedConnectLeavesTheTransportIdle)
{
    ASSERT_FALSE(transport->connect(kDeviceId));
    // Without the responder, the one queued error answer is what the connect gets for its first
    // request.
    messenger->set_responder(nullptr);
    messenger->answer(error_answer("Busy"));
    // The app's refusal keeps its own text and the code UploadFailed; ConnectFailed is what an
    // unsupported app gives.
    expect_error(transport->connect(L"FFFF-0000"), DriverErrorCode::UploadFailed, L"Busy");
    EXPECT_FALSE(transport->is_connected());
    expect_error(transport->upload(L"<t/>", PacketKind::First), DriverErrorCode::UploadFailed,
                 L"Device is not connected");
}

// An exception out of the handshake leaves the transport as a failure does, so a later connect
// with that identifier runs the handshake again instead of reporting success with nothing sent.
TEST_F(TransportRig, ExceptionInConnectLeavesTheTransportIdle)
{
    for (const MessageType throwing : {MessageType::Ping, MessageType::Test}) {
        SCOPED_TRACE(static_cast<int>(throwing));
        ASSERT_FALSE(transport->connect(kDeviceId));
        messenger->set_responder(
            [this, throwing, armed = true](std::string_view last) mutable -> std::optional<std::string> {
                UdpFrame frame;
                if (armed && UdpFramer::decode(last, frame) && frame.type == throwing) {
                    armed = false;
                    throw std::bad_alloc();
                }
                return app(last);
            });

        EXPECT_THROW(transport->connect(L"FFFF-0000"), std::bad_alloc);
        EXPECT_FALSE(transport->is_connected());
        expect_error(transport->upload(L"<t/>", PacketKind::First), DriverErrorCode::UploadFailed,
                     L"Device is not connected");

        const std::size_t sent_before = messenger->sent().size();
        ASSERT_FALSE(transport->connect(L"FFFF-0000"));
        EXPECT_TRUE(transport->is_connected());
        const std::vector<MessageType> types = sent_types();
        EXPECT_EQ(std::vector<MessageType>(types.begin() + static_cast<std::ptrdiff_t>(sent_before), types.end()),
                  (std::vector<MessageType>{MessageType::Ping, MessageType::Test}));
    }
}

}  // namespace
