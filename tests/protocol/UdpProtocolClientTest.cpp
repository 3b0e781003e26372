/*
 * Drives the UDP client against a scripted app on a virtual clock, then compares the frames it
 * sent, the waits it asked for and the result it returned. A test queues answers, makes one or
 * more client calls and reads the messenger's and the clock's records, so no real socket or real
 * time is involved. The client carries state from call to call: peer capabilities, a transfer id
 * and a round-trip estimate. Those decide whether a post is allowed and how long an exchange
 * waits, so tests set them before the call under test. Expected messages are English, which is why
 * tests that compare localized texts select that locale first.
 */
#include "protocol/UdpProtocolClient.h"

#include "addin/FailingAllocation.h"
#include "infra/Locale.h"
#include "protocol/RtoEstimator.h"
#include "protocol/UdpFramer.h"
#include "protocol/UdpPostEnvelope.h"
#include "support/ScriptedMessenger.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
using zentravik::protocol::current_rto_ms;
using zentravik::protocol::kGetChunkBytes;
using zentravik::protocol::MessageType;
using zentravik::protocol::UdpFrame;
using zentravik::protocol::UdpFramer;
using zentravik::protocol::UdpPeerCapabilities;
using zentravik::protocol::UdpPostEnvelope;
using zentravik::protocol::UdpProtocolClient;
using zentravik::testing::data_answer;
using zentravik::testing::error_answer;
using zentravik::testing::LargestAllocation;
using zentravik::testing::ok_answer;
using zentravik::testing::ScriptedMessenger;
using zentravik::testing::VirtualClock;

const std::string kDeviceId = "1A2B-3C4D";
// Parsing this reply must yield kAllFeatures, and its "demo" value becomes the description that a
// successful test returns.
const std::string kFullReply =
    R"({"udpProto":2,"features":["indexedAck","abort","transferId"],"demo":"Demo app"})";
const UdpPeerCapabilities kAllFeatures{true, true, true};
const std::wstring kLacksUdpV21 = L"The device app does not support UDP v2.1. Update the app.";
const std::wstring kUploadFailed = L"Failed to upload table to the device";
// A fragment index has 16 bits, so a post can have at most 65536 fragments, here of 1004 envelope
// bytes each: 65798144 bytes. The boundary tests use this value and the value one above it, and
// the expected error texts spell both out as digits, so they must change together.
constexpr std::size_t kEnvelopeLimit = 65536 * 1004;

// Gives the exact bytes expected for a request without payload. Fields not set here keep the
// defaults of UdpFrame, so a client that filled in another field would fail the comparison.
std::string short_frame(MessageType type, std::uint16_t index = 0)
{
    UdpFrame frame;
    frame.device_id = kDeviceId;
    frame.type = type;
    frame.index = index;
    return UdpFramer::encode(frame);
}

// Reads the chunk index back from an encoded request, low byte first: bytes 0x2C 0x01 give 44 +
// 256 = 300. The frame must be at least 12 bytes long, as nothing checks its length.
std::uint16_t chunk_index_of(std::string_view get_frame)
{
    // The casts to unsigned char matter where char is signed: without them a byte of 0x80 or more
    // would be sign-extended and set the high bits of the index.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(get_frame[10]) |
                                      static_cast<unsigned char>(get_frame[11]) << 8);
}

// Compares field by field, so a capability added to the struct has to be added here too, or the
// tests will not notice a difference in it.
bool same(UdpPeerCapabilities a, UdpPeerCapabilities b)
{
    return a.indexed_ack == b.indexed_ack && a.abort == b.abort && a.transfer_id == b.transfer_id;
}

// A client over a scripted app on a virtual clock; table tests make a fresh one per case.
struct ClientRig {
    // Declaration order is construction order: the messenger is built on the clock and the client
    // on the messenger, so each must come after the one it uses.
    VirtualClock clock;
    ScriptedMessenger messenger{clock};
    UdpProtocolClient client{messenger};
};

class UdpProtocolClientTest : public ::testing::Test, protected ClientRig {
protected:
    // The locale is a static setting that outlives the fixture, so it is chosen before each test
    // and set to "ru" afterwards, whatever it was before. Plain TEST cases do not pass through
    // here and must set it themselves if they compare texts.
    void SetUp() override { Locale::set_locale(std::wstring_view(L"en")); }
    void TearDown() override { Locale::set_locale(std::wstring_view(L"ru")); }

    // Meets both conditions of the post guard: all three capabilities and a transfer id other than
    // 0.
    void make_ready_for_posts(std::uint32_t transfer_id = 7)
    {
        client.set_peer_capabilities(kAllFeatures);
        client.set_transfer_id(transfer_id);
    }

    // Keeps just the bytes of each datagram, in sending order, so that a whole exchange can be
    // compared with a list of expected frames in one step.
    std::vector<std::string> sent() const
    {
        std::vector<std::string> bytes;
        for (const auto& datagram : messenger.sent()) {
            bytes.push_back(datagram.bytes);
        }
        return bytes;
    }
};

// --- ping, clear, abort ------------------------------------------------------------------

TEST(UdpProtocolClientShortRequestTest, SendsOneFrameAndAcceptsAnOkWithOrWithoutIndexZero)
{
    struct Case {
        // The three requests share one expected course, so each case supplies just the frame type
        // and the call.
        const char* name;
        MessageType type;
        std::function<MaybeError(UdpProtocolClient&)> call;
    };
    const Case cases[] = {
        {"ping", MessageType::Ping, [](UdpProtocolClient& c) { return c.ping(kDeviceId); }},
        {"clear", MessageType::Clear, [](UdpProtocolClient& c) { return c.clear(kDeviceId); }},
        {"abort", MessageType::Abort, [](UdpProtocolClient& c) { return c.abort(kDeviceId); }},
    };
    for (const Case& c : cases) {
        for (const std::string& ack : {ok_answer(), ok_answer(0)}) {
            // An Ok without an index is a single byte, which is how the trace tells the two
            // acknowledgements apart.
            SCOPED_TRACE(std::string(c.name) + (ack.size() == 1 ? " / Ok" : " / Ok 0"));
            ClientRig rig;
            // Abort sends nothing unless its capability is set, so without this line its case
            // would find no frame.
            rig.client.set_peer_capabilities(kAllFeatures);
            rig.messenger.answer(ack, 120);

            EXPECT_FALSE(c.call(rig.client).has_value());

            ASSERT_EQ(rig.messenger.sent().size(), 1u);
            EXPECT_EQ(rig.messenger.sent()[0].bytes, short_frame(c.type));
            EXPECT_EQ(rig.messenger.sent()[0].bytes.size(), 15u);
            // The first round-trip sample becomes the smoothed value as it is, so a 120 ms answer
            // gives exactly 120.0. This also shows that a short request feeds the estimator.
            EXPECT_EQ(rig.client.rto_estimator().srtt_ms, 120.0);
        }
    }
}

TEST_F(UdpProtocolClientTest, PingNotAcknowledgedGivesTheAckTimeout)
{
    // Neither answer acknowledges the ping: the first names fragment 1 while the request is
    // fragment 0, and the second is data instead of an Ok. Both must be passed over without ending
    // the exchange.
    messenger.answer(ok_answer(1)).answer(data_answer(0, 0, ""));

    const MaybeError error = client.ping(kDeviceId);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::ExchangeFailed);
    EXPECT_EQ(error->message,
              L"UDP fragment ACK timed out: fragment 1/1, timeout_ms=1000, retries=5");
    // Five retries come on top of the first send, hence six identical frames.
    EXPECT_EQ(sent(), std::vector<std::string>(6, short_frame(MessageType::Ping)));
}

TEST_F(UdpProtocolClientTest, ClearErrorAnswerIsAnUploadFailureWithTheAppText)
{
    messenger.answer(error_answer("read-only"));

    const MaybeError error = client.clear(kDeviceId);

    ASSERT_TRUE(error.has_value());
    // An error answer to clear counts as a failed upload, while the same kind of answer to test or
    // get gives ExchangeFailed.
    EXPECT_EQ(error->code, DriverErrorCode::UploadFailed);
    EXPECT_EQ(error->message, L"read-only");
}

TEST_F(UdpProtocolClientTest, AbortWithoutTheAbortFeatureSendsNothing)
{
    client.set_peer_capabilities(UdpPeerCapabilities{true, false, true});

    // Missing support is reported as success, not as an error, so a caller need not check the
    // capability before it aborts. The client must not wait for an answer either, as the empty
    // list of receives shows.
    EXPECT_FALSE(client.abort(kDeviceId).has_value());

    EXPECT_TRUE(messenger.sent().empty());
    EXPECT_TRUE(messenger.receives().empty());
}

// --- test --------------------------------------------------------------------------------

TEST_F(UdpProtocolClientTest, TestReadsTheDescriptionAndStoresTheCapabilities)
{
    messenger.answer(data_answer(0, 0, kFullReply), 80);

    const Result<TestResult> result = client.test(kDeviceId);

    ASSERT_TRUE(std::holds_alternative<TestResult>(result));
    EXPECT_TRUE(std::get<TestResult>(result).success);
    EXPECT_EQ(std::get<TestResult>(result).description, L"Demo app");
    EXPECT_TRUE(same(client.peer_capabilities(), kAllFeatures));
    EXPECT_EQ(sent(), std::vector<std::string>{short_frame(MessageType::Test)});
    // The Test exchange supplies a round-trip sample as well, so later requests start from a
    // measured timeout.
    EXPECT_EQ(client.rto_estimator().srtt_ms, 80.0);
}

TEST_F(UdpProtocolClientTest, SuccessfulTestWithoutFeaturesClearsTheCapabilities)
{
    // Starting with everything set makes the replacement visible: a successful test overwrites the
    // capabilities even when the app lists none.
    client.set_peer_capabilities(kAllFeatures);
    messenger.answer(data_answer(0, 0, R"({"udpProto":2,"features":[]})"));

    const Result<TestResult> result = client.test(kDeviceId);

    ASSERT_TRUE(std::holds_alternative<TestResult>(result));
    EXPECT_TRUE(std::get<TestResult>(result).description.empty());
    EXPECT_TRUE(same(client.peer_capabilities(), UdpPeerCapabilities{}));
}

TEST_F(UdpProtocolClientTest, FailedTestKeepsTheCapabilities)
{
    // A mixed set is used so that neither clearing the capabilities nor setting them all could
    // pass for keeping them.
    const UdpPeerCapabilities earlier{true, false, true};
    client.set_peer_capabilities(earlier);
    messenger.answer(error_answer("busy"));

    const Result<TestResult> result = client.test(kDeviceId);

    ASSERT_TRUE(std::holds_alternative<DriverError>(result));
    EXPECT_EQ(std::get<DriverError>(result).code, DriverErrorCode::ExchangeFailed);
    EXPECT_EQ(std::get<DriverError>(result).message, L"busy");
    EXPECT_TRUE(same(client.peer_capabilities(), earlier));
}

TEST_F(UdpProtocolClientTest, TestNeverAnsweredRetriesFiveTimesWithFullRtoWaits)
{
    const Result<TestResult> result = client.test(kDeviceId);

    ASSERT_TRUE(std::holds_alternative<DriverError>(result));
    EXPECT_EQ(std::get<DriverError>(result).code, DriverErrorCode::ExchangeFailed);
    EXPECT_EQ(std::get<DriverError>(result).message, L"Invalid device response");
    EXPECT_EQ(sent(), std::vector<std::string>(6, short_frame(MessageType::Test)));
    // Six sends have five pauses between them, doubling from 1000 ms to 16000 ms, with none after
    // the last attempt.
    EXPECT_EQ(clock.sleeps_ms(), (std::vector<std::uint64_t>{1000, 2000, 4000, 8000, 16000}));
}

// One estimator serves all requests of a client, so a slow ping lengthens the waits of the get and
// test that follow. The doubling seen in the pauses between sends does not appear in the receive
// timeouts, which stay the same for all attempts of a request.
TEST_F(UdpProtocolClientTest, ExchangesShareTheEstimatorAndOnlyGetCapsItsWaits)
{
    // A ping answered after 900 ms: srtt 900, rttvar 450, RTO 2700.
    messenger.answer(ok_answer(), 900);
    ASSERT_FALSE(client.ping(kDeviceId).has_value());
    ASSERT_EQ(current_rto_ms(client.rto_estimator()), 2700u);

    ASSERT_TRUE(std::holds_alternative<DriverError>(client.get(kDeviceId)));
    ASSERT_TRUE(std::holds_alternative<DriverError>(client.test(kDeviceId)));

    std::vector<unsigned> waits;
    for (const auto& call : messenger.receives()) {
        waits.push_back(call.timeout_ms);
    }
    // The ping itself waited 1000 ms, because no sample existed when it was sent. After it the
    // timeout is 900 + 4 * 450 = 2700, which GetV2 limits to 2000.
    std::vector<unsigned> expected{1000};
    expected.insert(expected.end(), 3, 2000);  // GetV2: two retries, waits capped
    expected.insert(expected.end(), 6, 2700);  // Test: five retries, no cap
    EXPECT_EQ(waits, expected);
}

// --- post --------------------------------------------------------------------------------

TEST_F(UdpProtocolClientTest, PostWithoutTheThreeFeaturesOrATransferIdIsRefused)
{
    struct Case {
        const char* name;
        UdpPeerCapabilities capabilities;
        std::uint32_t transfer_id;
    };
    // Each of the first four cases lacks exactly one condition, so dropping any single check from
    // the guard would let one of them through. They can share a client because every case sets
    // both values again and none sends a frame.
    const Case cases[] = {
        {"all features, no transfer id", kAllFeatures, 0},
        {"no indexedAck", {false, true, true}, 7},
        {"no abort", {true, false, true}, 7},
        {"no transferId", {true, true, false}, 7},
        {"nothing advertised", {}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client.set_peer_capabilities(c.capabilities);
        client.set_transfer_id(c.transfer_id);

        const MaybeError error = client.post(kDeviceId, "<table/>", PacketKind::First);

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, DriverErrorCode::UploadFailed);
        EXPECT_EQ(error->message, kLacksUdpV21);
        EXPECT_TRUE(messenger.sent().empty());
    }
}

TEST_F(UdpProtocolClientTest, PostAfterAFullTestButWithoutTransferIdIsRefused)
{
    messenger.answer(data_answer(0, 0, kFullReply));
    ASSERT_TRUE(std::holds_alternative<TestResult>(client.test(kDeviceId)));

    // The Test reply fills in the capabilities but not the transfer id, which has to be set
    // separately before the first post.
    const MaybeError error = client.post(kDeviceId, "<table/>", PacketKind::First);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, kLacksUdpV21);
    EXPECT_EQ(messenger.sent().size(), 1u);  // the Test request only
}

TEST_F(UdpProtocolClientTest, CapabilityGuardComesBeforeTheEnvelope)
{
    client.set_transfer_id(7);

    // The text is not valid UTF-8 either, so the message reveals which check ran first: the
    // capability text appears instead of the general upload failure.
    const MaybeError error = client.post(kDeviceId, "\xFF\xFE", PacketKind::First);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, kLacksUdpV21);
}

TEST_F(UdpProtocolClientTest, PostSendsTheFragmentsOfTheEnvelope)
{
    make_ready_for_posts(7);
    const std::string xml(2500, 'x');
    messenger.answer(ok_answer(0), 10).answer(ok_answer(1), 10).answer(ok_answer(2), 10);

    EXPECT_FALSE(client.post(kDeviceId, xml, PacketKind::Last).has_value());

    // The expected fragments come from the same envelope builder and framer that the library
    // offers, so this checks how the client joins them and the order of sending, not the byte
    // layout itself.
    const std::optional<std::string> envelope = UdpPostEnvelope::build(xml, PacketKind::Last);
    ASSERT_TRUE(envelope.has_value());
    const std::vector<std::string> fragments =
        *UdpFramer::fragment_post_payload(kDeviceId, *envelope, 7);
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_EQ(sent(), fragments);
    EXPECT_EQ(client.rto_estimator().srtt_ms, 10.0);
}

TEST_F(UdpProtocolClientTest, PostErrorAnswerIsAnUploadFailure)
{
    make_ready_for_posts();
    messenger.answer(error_answer(""));

    const MaybeError error = client.post(kDeviceId, "<table/>", PacketKind::Regular);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::UploadFailed);
    EXPECT_EQ(error->message, L"Device error");
}

TEST_F(UdpProtocolClientTest, TableTextThatIsNotUtf8FailsTheUploadWithoutSending)
{
    make_ready_for_posts();

    // The byte 0xC3 opens a two-byte UTF-8 sequence, but "<" cannot continue it. The envelope
    // cannot be built, and the post must end before the first fragment goes out.
    const MaybeError error = client.post(kDeviceId, "<t>\xC3</t>", PacketKind::First);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::UploadFailed);
    EXPECT_EQ(error->message, kUploadFailed);
    EXPECT_TRUE(messenger.sent().empty());
}

// Runs each case once through post and once through post_owned on separate rigs, then requires the
// same error and the same frames. The cases cover a full transfer, the capability guard, an
// envelope that cannot be built and an error from the app, so the two entry points must agree on
// each of these paths.
TEST(UdpProtocolClientPostTest, APostOfATextItTakesOverSendsAndFailsAsAPostOfAView)
{
    struct Case {
        const char* name;
        bool ready;
        std::string xml;
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"three fragments", true, std::string(2500, 'x'), {ok_answer(0), ok_answer(1), ok_answer(2)}},
        {"app without the features", false, "<table/>", {}},
        {"not UTF-8", true, "<t>\xC3</t>", {}},
        {"error answer", true, "<table/>", {error_answer("busy")}},
    };
    struct Outcome {
        MaybeError error;
        std::vector<std::string> sent;
    };
    // One rig at a time: each has its own virtual clock.
    auto run = [](const Case& c, bool owned) {
        Locale::set_locale(std::wstring_view(L"en"));
        ClientRig rig;
        if (c.ready) {
            rig.client.set_peer_capabilities(kAllFeatures);
            rig.client.set_transfer_id(7);
        }
        for (const std::string& answer : c.answers) rig.messenger.answer(answer, 10);
        Outcome outcome;
        // The case is const, so post_owned cannot alter the text stored in it, and both runs see
        // the same input.
        outcome.error = owned ? rig.client.post_owned(kDeviceId, c.xml, PacketKind::Last)
                              : rig.client.post(kDeviceId, c.xml, PacketKind::Last);
        for (const auto& datagram : rig.messenger.sent()) outcome.sent.push_back(datagram.bytes);
        return outcome;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome view = run(c, false);
        const Outcome taken = run(c, true);
        // Checked with ASSERT because the lines below dereference both errors once one of them is
        // present.
        ASSERT_EQ(taken.error.has_value(), view.error.has_value());
        if (view.error) {
            EXPECT_EQ(taken.error->code, view.error->code);
            EXPECT_EQ(taken.error->message, view.error->message);
        }
        EXPECT_EQ(taken.sent, view.sent);
    }
    Locale::set_locale(std::wstring_view(L"ru"));
}

// A table text whose envelope is exactly `envelope_bytes` long, built mostly of control
// characters that the envelope writes six bytes wide, so the text itself stays small.
std::string xml_for_envelope_of(std::size_t envelope_bytes)
{
    const std::size_t overhead = UdpPostEnvelope::build("", PacketKind::First)->size();
    const std::size_t escaped = (envelope_bytes - overhead) / 6;
    const std::size_t plain = (envelope_bytes - overhead) % 6;
    return std::string(escaped, '\x01') + std::string(plain, 'a');
}

TEST_F(UdpProtocolClientTest, EnvelopeBeyondSixtyFiveThousandFragmentsIsRefusedBeforeSending)
{
    // Confirms the width of six that xml_for_envelope_of relies on. If the escaping changed, the
    // helper would miss the boundary and the tests around it would check the wrong size.
    ASSERT_EQ(UdpPostEnvelope::build("\x01", PacketKind::First)->size() -
                  UdpPostEnvelope::build("", PacketKind::First)->size(),
              6u);
    make_ready_for_posts();

    // The text itself is about a sixth of the limit, so it passes the check on the text length and
    // is refused for its envelope, as envelope_bytes in the message shows.
    const MaybeError error =
        client.post(kDeviceId, xml_for_envelope_of(kEnvelopeLimit + 1), PacketKind::First);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::UploadFailed);
    EXPECT_EQ(error->message, kUploadFailed + L": envelope_bytes=65798145, limit=65798144");
    EXPECT_TRUE(messenger.sent().empty());
}

TEST_F(UdpProtocolClientTest, TextOverTheLimitIsRefusedBeforeAnyEnvelopeIsBuilt)
{
    make_ready_for_posts();
    // Escaped throughout, this text would make an envelope six times its size.
    const std::string xml(kEnvelopeLimit + 1, '\x01');

    const MaybeError error = client.post(kDeviceId, xml, PacketKind::First);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::UploadFailed);
    EXPECT_EQ(error->message, kUploadFailed + L": xml_bytes=65798145, limit=65798144");
    EXPECT_TRUE(messenger.sent().empty());
}

TEST_F(UdpProtocolClientTest, EnvelopeOfExactlySixtyFiveThousandFragmentsIsSent)
{
    make_ready_for_posts();
    // Failing the first send shows that the post got as far as sending, cheaply.
    messenger.fail_send(0, DriverError{DriverErrorCode::ConnectFailed, L"send failed"});

    const MaybeError error =
        client.post(kDeviceId, xml_for_envelope_of(kEnvelopeLimit), PacketKind::First);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, L"send failed");
}

// --- get ---------------------------------------------------------------------------------

struct Chunk {
    std::uint32_t total;
    std::size_t bytes;
};

// Chunk i is made of the letter 'a' + i, so a cut shows which bytes were kept.
std::string chunk_payload(std::size_t index, std::size_t bytes)
{
    return std::string(bytes, static_cast<char>('a' + index));
}

// A download ends when the total stated by chunk 0 is reached or when a chunk is shorter than 1008
// bytes, whichever comes first. A total of 0 sets no target, leaving just the short chunk as the
// end. Bytes beyond the total are cut off: with 1508 stated and two chunks of 1008, the second
// contributes 1508 - 1008 = 500. When the total is reached exactly, as with 2016 = 2 * 1008, no
// further request is made to look for an empty chunk.
TEST(UdpProtocolClientGetTest, StopsByTheTotalOfChunkZeroOrAShortChunk)
{
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        std::size_t requests;
        std::string table;
    };
    const Case cases[] = {
        {"total 1508 in two chunks", {{1508, 1008}, {1508, 500}}, 2,
         chunk_payload(0, 1008) + chunk_payload(1, 500)},
        {"total 1000, first chunk longer", {{1000, 1008}}, 1, chunk_payload(0, 1000)},
        {"total 0, full chunk then empty", {{0, 1008}, {0, 0}}, 2, chunk_payload(0, 1008)},
        {"total 0, empty chunk 0", {{0, 0}}, 1, ""},
        {"total 0, short chunk 0", {{0, 300}}, 1, chunk_payload(0, 300)},
        {"later totals are ignored", {{1508, 1008}, {99999, 1008}}, 2,
         chunk_payload(0, 1008) + chunk_payload(1, 500)},
        {"short chunk before the total is no error", {{3000, 1008}, {3000, 500}}, 2,
         chunk_payload(0, 1008) + chunk_payload(1, 500)},
        {"chunks longer than 1008 go on", {{0, 1010}, {0, 7}}, 2,
         chunk_payload(0, 1010) + chunk_payload(1, 7)},
        {"total reached exactly", {{2016, 1008}, {0, 1008}}, 2,
         chunk_payload(0, 1008) + chunk_payload(1, 1008)},
        {"total beyond any table", {{0xFFFFFFFFu, 300}}, 1, chunk_payload(0, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRig rig;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            rig.messenger.answer(data_answer(static_cast<std::uint16_t>(i), c.chunks[i].total,
                                              chunk_payload(i, c.chunks[i].bytes)),
                                  5);
        }

        const Result<std::string> result = rig.client.get(kDeviceId);

        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), c.table);
        ASSERT_EQ(rig.messenger.sent().size(), c.requests);
        for (std::size_t i = 0; i < c.requests; ++i) {
            EXPECT_EQ(rig.messenger.sent()[i].bytes,
                      short_frame(MessageType::GetV2, static_cast<std::uint16_t>(i)));
        }
        // Together with the count of requests, this shows that the client read as many answers as
        // it asked for.
        EXPECT_EQ(rig.messenger.pending_steps(), c.chunks.size() - c.requests);
    }
}

// Chunk 0's total is only the app's word: the table grows with what arrives beyond a few MiB.
TEST(UdpProtocolClientGetTest, OneAnswerNeverMakesTheDownloadTakeMoreThanAFewMebibytes)
{
    constexpr std::size_t kFewMebibytes = std::size_t{4} << 20;
    // A string asks for one byte more than it holds, and the scripted answer is copied whole.
    constexpr std::size_t kSlack = 4096;
    // The first total is the largest the field can hold; the second, 66060288, is the most that
    // 65536 chunks of 1008 bytes can carry. Even that reachable size must not be reserved on the
    // strength of one answer.
    for (const std::uint32_t total : {std::uint32_t{0xFFFFFFFFu}, std::uint32_t{65536u * 1008u}}) {
        SCOPED_TRACE(total);
        ClientRig rig;
        // Ten bytes make a short chunk, so the download succeeds at once and its one large
        // allocation, if there were one, could come only from the stated total.
        rig.messenger.answer(data_answer(0, total, chunk_payload(0, 10)));
        // Created after the answer is queued, so that preparing the script stays out of the
        // measurement and the download falls within it.
        const LargestAllocation largest;

        const Result<std::string> result = rig.client.get(kDeviceId);

        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), chunk_payload(0, 10));
        EXPECT_LE(largest.bytes(), kFewMebibytes + kSlack);
    }
}

TEST_F(UdpProtocolClientTest, GetErrorDropsTheChunksCollected)
{
    // The first chunk is full, so the client asks for a second and meets the error there. The
    // result then holds the error alone, and the 1008 bytes already received are not returned as a
    // partial table.
    messenger.answer(data_answer(0, 0, chunk_payload(0, 1008)))
        .answer(error_answer("table changed"));

    const Result<std::string> result = client.get(kDeviceId);

    ASSERT_TRUE(std::holds_alternative<DriverError>(result));
    EXPECT_EQ(std::get<DriverError>(result).code, DriverErrorCode::ExchangeFailed);
    EXPECT_EQ(std::get<DriverError>(result).message, L"table changed");
}

TEST_F(UdpProtocolClientTest, GetChunkNeverAnsweredIsSentThreeTimes)
{
    messenger.answer(data_answer(0, 0, chunk_payload(0, 1008)));

    const Result<std::string> result = client.get(kDeviceId);

    ASSERT_TRUE(std::holds_alternative<DriverError>(result));
    EXPECT_EQ(std::get<DriverError>(result).message, L"Invalid device response");
    // Just the unanswered chunk is repeated: chunk 0 is requested once and chunk 1 three times,
    // with two pauses between those three sends.
    const std::string chunk_one = short_frame(MessageType::GetV2, 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{short_frame(MessageType::GetV2, 0), chunk_one,
                                                chunk_one, chunk_one}));
    EXPECT_EQ(clock.sleeps_ms(), (std::vector<std::uint64_t>{1000, 2000}));
}

// Answers every GetV2 with a full chunk of the index asked for.
void answer_full_chunks(ScriptedMessenger& messenger, std::uint32_t total)
{
    // The responder runs after this function has returned, so it captures total by value. Taking
    // the index from the last request lets one function serve a download of any length without
    // queueing tens of thousands of answers.
    messenger.set_responder([total](std::string_view last_sent) -> std::optional<std::string> {
        const std::uint16_t index = chunk_index_of(last_sent);
        return data_answer(index, total, std::string(kGetChunkBytes, 'z'));
    });
}

TEST_F(UdpProtocolClientTest, GetNeedingMoreThanSixtyFiveThousandChunksStopsWithoutRepeatingAnIndex)
{
    // With no total and no short chunk, nothing in the answers ends the download. The client has
    // to stop by itself after index 65535, since one more step in 16 bits would wrap to 0 and
    // fetch the first chunk again.
    answer_full_chunks(messenger, 0);

    const Result<std::string> result = client.get(kDeviceId);

    ASSERT_TRUE(std::holds_alternative<DriverError>(result));
    EXPECT_EQ(std::get<DriverError>(result).code, DriverErrorCode::ExchangeFailed);
    EXPECT_EQ(std::get<DriverError>(result).message, L"Invalid device response");
    ASSERT_EQ(messenger.sent().size(), 65536u);
    for (std::size_t i = 0; i < messenger.sent().size(); ++i) {
        // A plain comparison with FAIL stops at the first wrong index, where an EXPECT in the loop
        // could report tens of thousands of lines.
        if (std::size_t{chunk_index_of(messenger.sent()[i].bytes)} != i) {
            FAIL() << "request " << i << " asked for chunk "
                   << chunk_index_of(messenger.sent()[i].bytes);
        }
    }
}

TEST_F(UdpProtocolClientTest, GetOfExactlySixtyFiveThousandFullChunksSucceeds)
{
    // The last usable index, 65535, completes this total exactly: 65536 * 1008 = 66060288. It is
    // the counterpart of the test above, as the same number of requests now ends in success.
    answer_full_chunks(messenger, 65536 * 1008);

    const Result<std::string> result = client.get(kDeviceId);

    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result).size(), 65536u * 1008u);
    EXPECT_EQ(messenger.sent().size(), 65536u);
}

// --- session state -----------------------------------------------------------------------

TEST_F(UdpProtocolClientTest, ResetTransferSessionForgetsCapabilitiesTransferIdAndRtt)
{
    // Gives all three kinds of state a value other than the initial one, with the ping supplying
    // the round-trip sample, so that the reset has something to clear in each.
    make_ready_for_posts(4);
    messenger.answer(ok_answer(), 300);
    ASSERT_FALSE(client.ping(kDeviceId).has_value());
    ASSERT_TRUE(client.rto_estimator().has_sample);

    client.reset_transfer_session();

    EXPECT_TRUE(same(client.peer_capabilities(), UdpPeerCapabilities{}));
    EXPECT_EQ(client.transfer_id(), 0u);
    EXPECT_FALSE(client.rto_estimator().has_sample);
    EXPECT_EQ(client.rto_estimator().srtt_ms, 0.0);
    EXPECT_EQ(client.rto_estimator().rttvar_ms, 0.0);
    // Posting again shows the effect of the reset: the client must be given its capabilities and a
    // transfer id once more before it accepts a table.
    const MaybeError error = client.post(kDeviceId, "<table/>", PacketKind::First);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, kLacksUdpV21);
}

// A new client starts in the same state that reset_transfer_session restores, so a change to one
// set of initial values needs the same change in the other.
TEST_F(UdpProtocolClientTest, NewClientHasNothingLearnedYet)
{
    EXPECT_TRUE(same(client.peer_capabilities(), UdpPeerCapabilities{}));
    EXPECT_EQ(client.transfer_id(), 0u);
    EXPECT_FALSE(client.rto_estimator().has_sample);
}

}  // namespace
