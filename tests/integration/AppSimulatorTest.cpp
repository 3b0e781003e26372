/*
 * Tests the simulated app itself, over real UDP on the loopback address, so that other tests can
 * lean on it. A small client sends an encoded request, waits for one datagram and decodes it. The
 * tests cover putting fragments back together, serving a table in chunks, ignoring foreign
 * identifiers and injecting faults. What the simulator recorded is then compared with what the
 * client sent.
 */
#include "support/AppSimulator.h"

#include "protocol/UdpFramer.h"
#include "protocol/UdpResponseDecoder.h"
#include "support/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using asio::ip::udp;
using zentravik::protocol::MessageType;
using zentravik::protocol::UdpAnswer;
using zentravik::protocol::UdpAnswerStatus;
using zentravik::protocol::UdpFrame;
using zentravik::protocol::UdpFramer;
using zentravik::protocol::UdpResponseDecoder;
using zentravik::testing::AppSimulator;
using zentravik::testing::AppSimulatorOptions;
using zentravik::testing::LoopbackPeer;

constexpr std::chrono::milliseconds kArrival{2000};
// Long enough for an answer on loopback to have come, short enough to wait through.
constexpr std::chrono::milliseconds kSilence{200};
const std::string kDeviceId = "1A2B-3C4D";

// For `GetV2` the index is the number of the wanted chunk. Passing a foreign identifier builds a
// request that the simulator should ignore.
std::string request(MessageType type, std::uint16_t index = 0, const std::string& id = kDeviceId)
{
    UdpFrame frame;
    frame.device_id = id;
    frame.type = type;
    frame.index = index;
    return UdpFramer::encode(frame);
}

// The simulator's answer to one request, decoded; nothing when it stays silent.
struct Client {
    explicit Client(std::uint16_t port) : app(asio::ip::make_address_v4("127.0.0.1"), port) {}

    LoopbackPeer socket;
    udp::endpoint app;

    // Returns nothing when no datagram comes within the limit. A datagram that cannot be decoded
    // fails the test but still yields an answer object, so deliberately broken answers have to be
    // read from `socket` directly. `from`, if given, receives the sender's address.
    std::optional<UdpAnswer> ask(const std::string& datagram, udp::endpoint* from = nullptr,
                                 std::chrono::milliseconds limit = kArrival)
    {
        socket.send_to(datagram, app);
        const std::optional<std::string> bytes = socket.receive(limit, from);
        if (!bytes) return std::nullopt;
        UdpAnswer answer;
        EXPECT_TRUE(UdpResponseDecoder::decode(*bytes, answer));
        return answer;
    }
};

TEST(AppSimulator, ReassemblesFragmentsInAnyOrderPerTransfer)
{
    AppSimulator sim;
    Client client(sim.port());
    const std::string envelope = R"({"bundle":"b","pack":"last","xml":")" + std::string(2500, 'x') +
                                 R"("})";
    const std::vector<std::string> fragments =
        *UdpFramer::fragment_post_payload(kDeviceId, envelope, 9);
    ASSERT_EQ(fragments.size(), 3u);
    // The last fragment comes first and fragment 0 comes twice. Each one is acknowledged with its
    // own index, the repeat included, and the envelope is complete once fragment 1 arrives.
    for (const std::size_t i : {2u, 0u, 0u, 1u}) {
        const std::optional<UdpAnswer> ack = client.ask(fragments[i]);
        ASSERT_TRUE(ack.has_value());
        EXPECT_EQ(ack->status, UdpAnswerStatus::Ok);
        EXPECT_TRUE(ack->has_index);
        EXPECT_EQ(ack->index, i);
    }
    const auto envelopes = sim.envelopes();
    // The repeated fragment must not produce a second envelope, though the arrival count below
    // still records both deliveries.
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_EQ(envelopes[0].transfer_id, 9u);
    EXPECT_TRUE(envelopes[0].text == envelope);
    EXPECT_EQ(envelopes[0].pack, "last");
    EXPECT_EQ(envelopes[0].xml, std::string(2500, 'x'));
    EXPECT_EQ(sim.fragment_arrivals(9, 0), 2u);
}

TEST(AppSimulator, ServesItsTableInChunksAndAnswersOnlyItsIdentifier)
{
    AppSimulatorOptions options;
    options.device_id = kDeviceId;
    // 1008 + 2 = 1010 bytes: chunk 0 is a full 1008 bytes and chunk 1 carries the remaining "bc".
    // The total in the answer covers the whole table, not the chunk.
    options.table = std::string(1008, 'a') + "bc";
    AppSimulator sim(options);
    Client client(sim.port());

    const std::optional<UdpAnswer> first = client.ask(request(MessageType::GetV2, 0));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, UdpAnswerStatus::Data);
    EXPECT_EQ(first->total, 1010u);
    EXPECT_EQ(first->payload, std::string(1008, 'a'));
    const std::optional<UdpAnswer> second = client.ask(request(MessageType::GetV2, 1));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->index, 1u);
    EXPECT_EQ(second->payload, "bc");

    // A request for another identifier gets silence, not an error. The `Test` request after it
    // shows that the simulator is still answering.
    EXPECT_FALSE(
        client.ask(request(MessageType::Ping, 0, "FFFF-0000"), nullptr, kSilence).has_value());
    const std::optional<UdpAnswer> test = client.ask(request(MessageType::Test));
    ASSERT_TRUE(test.has_value());
    EXPECT_EQ(test->payload, R"({"demo":"Zentravik simulator",)"
                             R"("features":["indexedAck","abort","transferId"],"udpProto":2})");
}

TEST(AppSimulator, FaultsPickRequestsByPosition)
{
    AppSimulator sim;
    zentravik::testing::AppFaults faults;
    // Positions count requests from zero, so the four pings below meet one fault each, in this
    // order. The order of the calls must match.
    faults.drop_answers = {0};
    faults.error_answers = {1};
    faults.garbage_answers = {2};
    faults.other_port_answers = {3};
    sim.set_faults(faults);
    Client client(sim.port());

    EXPECT_FALSE(client.ask(request(MessageType::Ping), nullptr, kSilence).has_value());
    const std::optional<UdpAnswer> error = client.ask(request(MessageType::Ping));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->status, UdpAnswerStatus::Error);
    EXPECT_EQ(error->payload, "Simulated failure");
    // Sent and received without `ask`, which would fail the test on an answer that cannot be
    // decoded. The explicit length 2 keeps the NUL byte in the expected string.
    client.socket.send_to(request(MessageType::Ping), client.app);
    EXPECT_EQ(client.socket.receive(kArrival),
              std::optional<std::string>(std::string("\x02\x00", 2)));
    udp::endpoint from;
    ASSERT_TRUE(client.ask(request(MessageType::Ping), &from).has_value());
    // The answer itself is valid; just its source port differs, as a caller that checks the sender
    // would notice.
    EXPECT_NE(from.port(), sim.port());
    // The dropped ping counts as well: a fault changes the answer, not the record of the request.
    EXPECT_EQ(sim.request_count(MessageType::Ping), 4u);
}

}  // namespace
