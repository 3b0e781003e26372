#pragma once

#include "transport/IUdpMessenger.h"
#include "transport/SocketWait.h"
#include "zentravik/DriverTypes.h"

// The messenger's own operations speak asio's endpoint types; only the transport's sources and
// their tests include this header.
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentravik::transport {

// The UDP port the app listens on, for discovery and for a configured address alike.
constexpr std::uint16_t kAppPort = 8412;

// What one turn's read found: a datagram of `length` bytes (an empty one included), nothing within
// the turn's limit, or a failure that may have returned before it.
struct Received {
    enum class Kind { Datagram, Nothing, Failed };
    Kind kind = Kind::Nothing;
    std::size_t length = 0;
};

// How one turn waits. Bounded: a read bounded by the socket's receive time-out, one system call,
// but the kernel counts that time-out in ticks and rounds it up, so it can end a tick or two late.
// Precise: a poll of the time the turn has, then a read that cannot block.
enum class TurnWait { Bounded, Precise };

// The driver's datagram endpoint: one IPv4 UDP socket with broadcast on, never bound (the system
// picks its port at the first send), and the app's endpoint once it is known.
class AsioUdpMessenger final : public IUdpMessenger {
public:
    using Buffer = std::array<char, 1024>;
    // Reads one datagram within at most `limit`, waiting as `wait` says; tests replace the real read.
    using Receive = std::function<Received(AsioUdpMessenger& messenger, Buffer& buffer,
                                           asio::ip::udp::endpoint& sender, std::chrono::milliseconds limit,
                                           TurnWait wait)>;
    using AddressSource = std::function<std::vector<asio::ip::address_v4>()>;

    // A socket that cannot be opened or set to broadcast is kept as open_failure(); only the I/O
    // library's own set-up can throw.
    AsioUdpMessenger();
    ~AsioUdpMessenger() override;
    AsioUdpMessenger(const AsioUdpMessenger&) = delete;
    AsioUdpMessenger& operator=(const AsioUdpMessenger&) = delete;

    MaybeError send(std::string_view datagram) override;
    Result<std::string> receive(unsigned timeout_ms) override;

    // The next datagram from any sender within the time-out.
    Result<std::string> receive_from(asio::ip::udp::endpoint& sender, unsigned timeout_ms);

    void set_target_endpoint(asio::ip::udp::endpoint const& endpoint);
    std::optional<asio::ip::udp::endpoint> target_endpoint() const;
    void clear_target_endpoint();

    // Broadcast discovery of the app with this normalised identifier; sets the target.
    MaybeError discover(std::string_view device_id);

    // The system's text when the socket could not be opened or set to broadcast.
    const std::optional<std::string>& open_failure() const;

    // The real read of one turn: never blocks past `limit` (none at all for a zero limit); a
    // socket that could not be opened fails it at once. A bounded wait whose time-out the socket
    // refuses waits precisely instead.
    Received receive_once(Buffer& buffer, asio::ip::udp::endpoint& sender, std::chrono::milliseconds limit,
                          TurnWait wait);
    // True when a datagram became pending within `limit`; it stays queued.
    bool wait_readable(std::chrono::milliseconds limit);

    // Seams for tests: the read of each turn of a receive, and the host addresses discovery
    // starts from.
    void set_receive(Receive receive);
    void set_address_source(AddressSource source);

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    Result<std::string> receive_until(asio::ip::udp::endpoint& sender, TimePoint deadline);
    // The system's error text when the datagram was not sent.
    std::optional<std::string> send_datagram(std::string_view datagram,
                                             asio::ip::udp::endpoint const& endpoint);
#if !defined(_WIN32)
    // Gives the socket this receive time-out unless it has it already; false when refused.
    bool set_receive_timeout(std::chrono::milliseconds limit);
#endif

    asio::io_context io_context_;
    asio::ip::udp::socket socket_;
    std::optional<asio::ip::udp::endpoint> target_;
    std::optional<std::string> open_failure_;
    // The receive time-out last given to the socket; zero is the system's "wait without end".
    std::chrono::milliseconds receive_timeout_{0};
    Receive receive_;
    AddressSource address_source_;
};

}  // namespace zentravik::transport
