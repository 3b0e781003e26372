/*
 * Drives the UDP transport through a real loopback socket against the app simulator, checking both
 * what the app received and what the caller got back. LoopbackRig wires the messenger, virtual
 * clock and simulator together and connects before each test body. A test then sets faults by
 * request position, calls the transport and compares the simulator's records with the result.
 * Connecting uses up the first request positions, so faults in a post are counted from
 * kFirstFragment. Waits are recorded on the virtual clock, which lets the tests assert resend
 * delays without spending the time.
 */
#include "infra/Locale.h"
#include "infra/TextConversion.h"
#include "protocol/UdpPostEnvelope.h"
#include "support/AppSimulator.h"
#include "support/VirtualClock.h"
#include "support/VirtualPause.h"
#include "transport/AsioUdpMessenger.h"
#include "transport/UdpTransportFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace {

using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::PacketKind;
using zentravik::Result;
using zentravik::infra::Locale;
using zentravik::infra::utf8_to_wide;
using zentravik::protocol::kBundleId;
using zentravik::protocol::MessageType;
using zentravik::testing::AppFaults;
using zentravik::testing::AppSimulator;
using zentravik::testing::PostedEnvelope;
using zentravik::testing::VirtualClock;
using zentravik::testing::VirtualPause;
using zentravik::transport::AsioUdpMessenger;
using zentravik::transport::create_udp_transport;
using zentravik::transport::ITransport;

const std::wstring kDeviceId = L"1A2B-3C4D";
// Ping and test come first; the fragments of the first post follow from this position on.
constexpr std::size_t kFirstFragment = 2;

// A table of `rows` rows with quotes, line feeds and Cyrillic, as UTF-8.
std::string table_text(std::size_t rows)
{
    // Each row carries its index and seven times that index, so a lost, repeated or swapped
    // fragment changes the text. The multi-byte characters let a fragment border fall inside a
    // character.
    std::string text = "<table>\n";
    for (std::size_t i = 0; i < rows; ++i) {
        text += "<row code=\"" + std::to_string(i) +
                "\" name=\"\xD0\xA2\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x80 \\ \xE2\x84\x96" +
                std::to_string(i * 7) + "\" qty=\"1\"/>\n";
    }
    return text + "</table>";
}

// The driver's real socket against the simulator on 127.0.0.1, timed by the virtual clock.
// Discovery would start from no host address at all, so nothing can reach a real interface.
struct LoopbackRig : ::testing::Test {
    VirtualClock clock;
    // Built from the clock, so it must stay declared after it.
    VirtualPause pause{clock};
    AppSimulator app;
    std::shared_ptr<AsioUdpMessenger> messenger = std::make_shared<AsioUdpMessenger>();
    std::shared_ptr<ITransport> transport;

    void SetUp() override
    {
        // The locale is shared by the process. English is set because a test compares an English
        // message, and TearDown puts Russian back for whatever runs next.
        Locale::set_locale(std::wstring_view(L"en"));
        // Installed before the first call, so that waits during connecting go to the virtual clock
        // too.
        pause.install(*messenger);
        messenger->set_address_source([] { return std::vector<asio::ip::address_v4>{}; });
        // With the endpoint already known, connecting needs no discovery.
        messenger->set_target_endpoint(
            asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), app.port()));
        transport = create_udp_transport(messenger, std::nullopt);
        // The transport returns an optional error here, so an empty value, read as false, means
        // success. Upload, clear and disconnect work the same way.
        ASSERT_FALSE(transport->connect(kDeviceId));
    }
    void TearDown() override { Locale::set_locale(std::wstring_view(L"ru")); }

    std::size_t fragments_of(const std::string& table, PacketKind kind) const
    {
        // The size is that of the built envelope, not of the bare table, because the envelope is
        // what gets cut up.
        const std::size_t envelope = zentravik::protocol::UdpPostEnvelope::build(table, kind)->size();
        // Rounds up to whole fragments of 1004 bytes: 1004 bytes give 2007 / 1004 = 1, and 1005
        // give 2008 / 1004 = 2.
        return (envelope + 1003) / 1004;
    }

    void expect_one_envelope(const std::string& table, const char* pack)
    {
        const std::vector<PostedEnvelope> envelopes = app.envelopes();
        // A failed ASSERT leaves only this helper, not the calling test; it protects the index
        // below.
        ASSERT_EQ(envelopes.size(), 1u);
        EXPECT_EQ(envelopes[0].transfer_id, 1u);
        EXPECT_EQ(envelopes[0].bundle, kBundleId);
        EXPECT_EQ(envelopes[0].pack, pack);
        // Compared inside EXPECT_TRUE so that a failure does not print the whole table.
        EXPECT_TRUE(envelopes[0].xml == table) << "the table arrived changed";
    }
};

TEST_F(LoopbackRig, PacketsArriveByteForByteInOrder)
{
    const std::string first = table_text(600);
    const std::string last = table_text(3);
    // Guards the test's purpose: the first packet must be long enough to need many fragments.
    ASSERT_GT(fragments_of(first, PacketKind::First), 30u);
    ASSERT_FALSE(transport->upload(utf8_to_wide(first), PacketKind::First));
    ASSERT_FALSE(transport->upload(utf8_to_wide(last), PacketKind::Last));

    const std::vector<PostedEnvelope> envelopes = app.envelopes();
    ASSERT_EQ(envelopes.size(), 2u);
    EXPECT_EQ(envelopes[0].pack, "first");
    EXPECT_TRUE(envelopes[0].xml == first);
    EXPECT_EQ(envelopes[1].pack, "last");
    EXPECT_EQ(envelopes[1].xml, last);
    // Both packets went over one connection, so the second still carries transfer identifier 1.
    EXPECT_EQ(envelopes[1].transfer_id, 1u);
    // No recorded wait means that no fragment had to be sent again.
    EXPECT_TRUE(clock.sleeps_ms().empty());
}

TEST_F(LoopbackRig, LostAcknowledgementsCostOneResendAndOneSecondEach)
{
    const std::string table = table_text(200);
    const std::size_t count = fragments_of(table, PacketKind::Regular);
    // Keeps the three chosen fragments distinct: with 5 fragments the last is number 4, just past
    // number 3.
    ASSERT_GE(count, 5u);
    const std::set<std::size_t> lost = {0, 3, count - 1};
    AppFaults faults;
    // Each resend takes a request position too, moving every later fragment on by one.
    std::size_t resends = 0;
    // The set is walked in ascending order, so resends counts the repeats before each fragment.
    // With 5 fragments the lost answers are at 2+0+0 = 2, 2+3+1 = 6 and 2+4+2 = 8.
    for (std::size_t fragment : lost) faults.drop_answers.insert(kFirstFragment + fragment + resends++);
    app.set_faults(faults);

    ASSERT_FALSE(transport->upload(utf8_to_wide(table), PacketKind::Regular));

    expect_one_envelope(table, "regular");
    // Only the answers were lost, so the app saw those fragments twice, yet the envelope checked
    // above must hold each piece once.
    for (std::size_t fragment = 0; fragment < count; ++fragment) {
        SCOPED_TRACE(fragment);
        EXPECT_EQ(app.fragment_arrivals(1, static_cast<std::uint16_t>(fragment)),
                  lost.count(fragment) != 0 ? 2u : 1u);
    }
    EXPECT_EQ(clock.sleeps_ms(), (std::vector<std::uint64_t>{1000, 1000, 1000}));
}

TEST_F(LoopbackRig, DuplicateStaleAndStrayAcknowledgementsDoNotDisturbThePost)
{
    const std::string table = table_text(200);
    AppFaults faults;
    // Duplicate and stale answers cause no resend, so fragment n stays at position 2+n up to
    // fragment 5, and no shift is needed as in the previous test.
    faults.duplicate_answers = {kFirstFragment + 1, kFirstFragment + 2};
    faults.stale_answers = {kFirstFragment + 3, kFirstFragment + 4};
    faults.other_port_answers = {kFirstFragment + 5};
    app.set_faults(faults);

    ASSERT_FALSE(transport->upload(utf8_to_wide(table), PacketKind::First));

    expect_one_envelope(table, "first");
    // Only the answer from another port went unheard: that fragment was sent again.
    EXPECT_EQ(app.fragment_arrivals(1, 5), 2u);
    EXPECT_EQ(app.fragment_arrivals(1, 4), 1u);
    EXPECT_EQ(clock.sleeps_ms(), std::vector<std::uint64_t>{1000});
}

TEST_F(LoopbackRig, ErrorAnswerFailsThePostAndAbortsIt)
{
    AppFaults faults;
    // Hits the third fragment, at request position 4, so the post fails with part of the envelope
    // already delivered.
    faults.error_answers = {kFirstFragment + 2};
    faults.error_text = "Storage full";
    app.set_faults(faults);

    const auto error = transport->upload(utf8_to_wide(table_text(200)), PacketKind::First);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::UploadFailed);
    EXPECT_EQ(error->message, L"Storage full");
    // The abort ends the unfinished transfer: the app keeps no envelope, and the connection stays
    // usable.
    EXPECT_EQ(app.request_count(MessageType::Abort), 1u);
    EXPECT_TRUE(app.envelopes().empty());
    EXPECT_TRUE(transport->is_connected());
}

TEST_F(LoopbackRig, DownloadReturnsTheAppTableAndClearEmptiesIt)
{
    const std::string table = table_text(40);
    app.set_table(table);
    const Result<std::wstring> downloaded = transport->download(kDeviceId);
    ASSERT_TRUE(std::holds_alternative<std::wstring>(downloaded));
    EXPECT_TRUE(std::get<std::wstring>(downloaded) == utf8_to_wide(table));
    // Each request fetches up to 1008 bytes, rounded up. The 40 rows make 2069 bytes, so (2069 +
    // 1007) / 1008 = 3 requests are expected.
    EXPECT_EQ(app.request_count(MessageType::GetV2), (table.size() + 1007) / 1008);

    ASSERT_FALSE(transport->clear(kDeviceId));
    EXPECT_TRUE(app.cleared());
    // A cleared table downloads as an empty string, not as an error.
    const Result<std::wstring> empty = transport->download(kDeviceId);
    ASSERT_TRUE(std::holds_alternative<std::wstring>(empty));
    EXPECT_EQ(std::get<std::wstring>(empty), L"");
}

TEST_F(LoopbackRig, DisconnectAbortsAndForgetsTheEndpoint)
{
    // The abort is sent although no transfer is running, and the stored endpoint is dropped with
    // the connection.
    ASSERT_FALSE(transport->disconnect());
    EXPECT_EQ(app.request_count(MessageType::Abort), 1u);
    EXPECT_FALSE(messenger->target_endpoint().has_value());
    // The next connect must find the app again; with no host address it cannot.
    const auto error = transport->connect(kDeviceId);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, L"Zentravik device was not found on the network");
}

}  // namespace
