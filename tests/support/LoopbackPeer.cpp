/*
 * Exchanges UDP datagrams with the code under test through direct socket calls, without ever
 * running the io_context; receive() first waits for the socket to become readable, which is what
 * bounds it in time.
 */
#include "support/LoopbackPeer.h"

#include "transport/SocketWait.h"

#include <asio/buffer.hpp>

#include <vector>

namespace zentravik::testing {

LoopbackPeer::LoopbackPeer(const char* address, unsigned short port) : socket_(context_)
{
    socket_.open(asio::ip::udp::v4());
    socket_.bind(asio::ip::udp::endpoint(asio::ip::make_address(address), port));
}

asio::ip::udp::endpoint LoopbackPeer::endpoint() const
{
    return socket_.local_endpoint();
}

void LoopbackPeer::send_to(std::string_view bytes, const asio::ip::udp::endpoint& to)
{
    socket_.send_to(asio::buffer(bytes.data(), bytes.size()), to);
}

std::optional<std::string> LoopbackPeer::receive(std::chrono::milliseconds limit,
                                                 asio::ip::udp::endpoint* sender)
{
    const auto handle = static_cast<transport::NativeSocket>(socket_.native_handle());
    if (!transport::wait_readable(handle, limit)) return std::nullopt;
    // A UDP datagram over IPv4 carries at most 65507 bytes, so none is cut short here. An empty
    // datagram gives an empty string, not nullopt.
    std::vector<char> buffer(65536);
    asio::ip::udp::endpoint from;
    const std::size_t length = socket_.receive_from(asio::buffer(buffer), from);
    if (sender != nullptr) *sender = from;
    return std::string(buffer.data(), length);
}

}  // namespace zentravik::testing
