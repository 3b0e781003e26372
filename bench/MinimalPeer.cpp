/*
 * Answers UDP requests on loopback from a thread that the constructor starts once the socket is
 * bound. That thread decodes each datagram, builds one reply in a buffer it reuses and sends it to
 * whoever asked. The table and test reply are set before the thread starts and only read
 * afterwards, so they need no lock.
 */
#include "MinimalPeer.h"

#include "protocol/UdpFrame.h"
#include "protocol/UdpFramer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

namespace zentravik::bench {
namespace {

using protocol::MessageType;

constexpr std::uint8_t kData = 1;
constexpr std::uint8_t kOk = 2;
constexpr std::size_t kDataHeaderBytes = 8;

// Answers carry their numbers low byte first.
void put_le(char* out, std::uint32_t value, int bytes)
{
    // Shifting gives the same bytes on any host: 1016 (0x3F8) in 2 bytes becomes F8 03.
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

}  // namespace

MinimalPeer::MinimalPeer(std::uint16_t port, std::string table)
    : table_(std::move(table)),
      test_reply_("{\"demo\":\"minimal peer\",\"features\":[\"indexedAck\",\"abort\",\"transferId\"],"
                  "\"udpProto\":2}")
{
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The receive time-out only lets the thread see that it is to stop.
    timeval limit{0, 20000};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // getsockname replaces the requested port with the bound one, which matters when port 0 let
    // the kernel choose.
    socklen_t length = sizeof address;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socket_);
        // Makes bound() false and keeps the destructor from closing the descriptor twice.
        socket_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

MinimalPeer::~MinimalPeer()
{
    // Flag, join, close, in this order: run() may still be using the socket until the join
    // returns.
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
}

void MinimalPeer::run()
{
    std::array<char, 2048> request{};
    std::array<char, kDataHeaderBytes + protocol::kGetChunkBytes> answer{};
    protocol::UdpFrame frame;
    while (!stopping_.load(std::memory_order_relaxed)) {
        sockaddr_in sender{};
        socklen_t sender_length = sizeof sender;
        const ssize_t received = ::recvfrom(socket_, request.data(), request.size(), 0,
                                            reinterpret_cast<sockaddr*>(&sender), &sender_length);
        // A time-out also ends here, and the loop then checks the stop flag again.
        if (received < 0) continue;
        if (!protocol::UdpFramer::decode(std::string_view(request.data(), static_cast<std::size_t>(received)),
                                         frame)) {
            continue;
        }
        // Types without a branch below get this single Ok byte.
        std::size_t length = 1;
        answer[0] = static_cast<char>(kOk);
        if (frame.type == MessageType::PostV2) {
            put_le(&answer[1], frame.index, 2);
            length = 3;
        } else if (frame.type == MessageType::Test || frame.type == MessageType::GetV2) {
            std::string_view payload = test_reply_;
            std::uint32_t total = 0;
            if (frame.type == MessageType::GetV2) {
                const std::size_t start = std::size_t{frame.index} * protocol::kGetChunkBytes;
                const std::string_view table(table_);
                // substr throws when the start is past the end, so such an index gets an empty
                // payload. With a table of 2.5 chunks, index 2 returns half a chunk and index 3
                // nothing, both with the full total.
                payload = start < table.size() ? table.substr(start, protocol::kGetChunkBytes) : std::string_view();
                total = static_cast<std::uint32_t>(table.size());
            }
            answer[0] = static_cast<char>(kData);
            answer[1] = '\xFF';
            put_le(&answer[2], frame.index, 2);
            put_le(&answer[4], total, 4);
            // Only the test reply could exceed the buffer; a chunk already fits.
            payload = payload.substr(0, answer.size() - kDataHeaderBytes);
            if (!payload.empty()) std::memcpy(&answer[kDataHeaderBytes], payload.data(), payload.size());
            length = kDataHeaderBytes + payload.size();
        }
        ::sendto(socket_, answer.data(), length, 0, reinterpret_cast<sockaddr*>(&sender), sender_length);
    }
}

}  // namespace zentravik::bench
