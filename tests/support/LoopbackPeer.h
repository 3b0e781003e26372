#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zentravik::testing {

// A plain UDP socket on 127.0.0.1 (an ephemeral port unless one is given) that a test sends
// from and reads with, to stand on the other side of a messenger.
class LoopbackPeer {
public:
    explicit LoopbackPeer(const char* address = "127.0.0.1", unsigned short port = 0);

    asio::ip::udp::endpoint endpoint() const;
    void send_to(std::string_view bytes, const asio::ip::udp::endpoint& to);
    // The next datagram within a real `limit`, with its sender.
    std::optional<std::string> receive(std::chrono::milliseconds limit,
                                       asio::ip::udp::endpoint* sender = nullptr);

private:
    asio::io_context context_;
    asio::ip::udp::socket socket_;
};

}  // namespace zentravik::testing
