#include "transport/AsioUdpMessenger.h"

#include "infra/Clock.h"
#include "infra/Locale.h"
#include "infra/Logging.h"
#include "infra/TextConversion.h"
#include "protocol/UdpFramer.h"
#include "protocol/UdpResponseDecoder.h"
#include "transport/BroadcastAddresses.h"
#include "transport/LocalIpv4.h"

#include <asio/buffer.hpp>
#include <asio/socket_base.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace zentravik::transport {
namespace {

using asio::ip::udp;

constexpr infra::MessageId kAddressNotDefined{10};
constexpr infra::MessageId kSendFailed{11};
constexpr infra::MessageId kResponseTimedOut{12};
constexpr infra::MessageId kDeviceNotFound{15};

constexpr std::chrono::milliseconds kLongestWait{10};
// The most a bounded wait can end late: the kernel rounds its time-out up to whole ticks and
// wakes it at a tick, two ticks of a 100 Hz kernel. Turns that could reach the deadline within it
// wait precisely.
constexpr std::chrono::milliseconds kTickRounding{20};

constexpr std::uint32_t kAttemptsPerTarget = 10;
constexpr unsigned kAttemptTimeoutMs = 1000;

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// A read that returns at once when nothing is queued; the Windows socket is non-blocking itself.
#if defined(_WIN32)
constexpr int kReadNow = 0;
#else
constexpr int kReadNow = MSG_DONTWAIT;
#endif

DriverError timed_out()
{
    return DriverError{DriverErrorCode::ExchangeFailed, infra::Locale::get(kResponseTimedOut)};
}

DriverError device_not_found()
{
    return DriverError{DriverErrorCode::ConnectFailed, infra::Locale::get(kDeviceNotFound)};
}

template <typename MakeText>
void log(infra::LogLevel level, MakeText make_text)
{
    infra::log_lazily(level, make_text);
}

std::string endpoint_text(const udp::endpoint& endpoint)
{
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Called only for a decoded answer whose status is not Ok, which leaves these two.
const char* status_word(protocol::UdpAnswerStatus status)
{
    return status == protocol::UdpAnswerStatus::Error ? "Error" : "Data";
}

std::string encode_ping(std::string_view device_id)
{
    protocol::UdpFrame ping;
    ping.device_id = std::string(device_id);
    ping.type = protocol::MessageType::Ping;
    return protocol::UdpFramer::encode(ping);
}

#if defined(_WIN32)
using AddressLength = int;
using BufferLength = int;
#else
using AddressLength = socklen_t;
using BufferLength = std::size_t;
#endif

// The read itself is the system call: asio's read would wait for the next datagram when a
// reported one is gone (Linux drops one with a bad checksum only at the read).
Received read_datagram(udp::socket& socket, AsioUdpMessenger::Buffer& buffer, udp::endpoint& sender, int flags)
{
    AddressLength address_length = static_cast<AddressLength>(sender.capacity());
    const auto length = ::recvfrom(socket.native_handle(), buffer.data(), static_cast<BufferLength>(buffer.size()),
                                   flags, sender.data(), &address_length);
    if (length < 0) {
#if defined(_WIN32)
        // On Windows a datagram too long for the buffer fails the read, and it is then gone.
        return Received{Received::Kind::Failed};
#else
        const int error = errno;
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) return Received{Received::Kind::Nothing};
        return Received{Received::Kind::Failed};
#endif
    }
    if (sender.data()->sa_family != AF_INET) return Received{Received::Kind::Failed};
    sender.resize(static_cast<std::size_t>(address_length));
    return Received{Received::Kind::Datagram, static_cast<std::size_t>(length)};
}

// The text of an address list for the log.
std::string format_ipv4_list(std::vector<asio::ip::address_v4> const& addresses)
{
    if (addresses.empty()) return "(none)";
    std::string text;
    for (const asio::ip::address_v4& address : addresses) {
        if (!text.empty()) text += ", ";
        text += address.to_string();
    }
    return text;
}

// One turn of a receive waits or pauses at most 10 ms, and not past the deadline.
std::chrono::milliseconds turn_limit(std::chrono::steady_clock::time_point deadline,
                                     std::chrono::steady_clock::time_point now)
{
    if (now >= deadline) return std::chrono::milliseconds(0);
    return std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kLongestWait);
}

// A bounded wait only while the deadline lies beyond the turn and the lateness it can bring.
TurnWait turn_wait(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now,
                   std::chrono::milliseconds limit)
{
    return deadline - now > limit + kTickRounding ? TurnWait::Bounded : TurnWait::Precise;
}

// The product is formed in 64 bits: 5000 ms is 5,000,000,000 ns, more than 32 bits can hold.
std::chrono::steady_clock::time_point deadline_after(unsigned timeout_ms)
{
    return infra::steady_now() + std::chrono::nanoseconds(std::uint64_t{timeout_ms} * 1000000u);
}

}  // namespace

AsioUdpMessenger::AsioUdpMessenger()
    : socket_(io_context_),
      receive_([](AsioUdpMessenger& messenger, Buffer& buffer, udp::endpoint& sender, std::chrono::milliseconds limit,
                  TurnWait wait) { return messenger.receive_once(buffer, sender, limit, wait); }),
      address_source_([] { return local_ipv4_addresses(); })
{
    std::error_code error;
    socket_.open(udp::v4(), error);
    if (!error) socket_.set_option(asio::socket_base::broadcast(true), error);
#if defined(_WIN32)
    // Only the reads see this: asio's sends still wait until the system takes the datagram.
    if (!error) {
        u_long on = 1;
        if (::ioctlsocket(socket_.native_handle(), FIONBIO, &on) != 0) {
            error = std::error_code(::WSAGetLastError(), std::system_category());
        }
    }
#endif
#if defined(SO_NOSIGPIPE)
    // Where send has no MSG_NOSIGNAL (macOS), the socket itself is told never to signal.
    if (!error) {
        const int on = 1;
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    }
#endif
    if (error) {
        open_failure_ = error.message();
        std::error_code ignored;
        socket_.close(ignored);
    }
}

AsioUdpMessenger::~AsioUdpMessenger()
{
    // The overload with an error code does not throw, as a destructor must not.
    std::error_code ignored;
    socket_.close(ignored);
}

// A returned value is the failure text; an empty result means that the datagram was handed to the
// system, not that it arrived.
std::optional<std::string> AsioUdpMessenger::send_datagram(std::string_view datagram,
                                                           udp::endpoint const& endpoint)
{
    std::error_code error;
    socket_.send_to(asio::buffer(datagram.data(), datagram.size()), endpoint, kSendFlags, error);
    if (error) return error.message();
    return std::nullopt;
}

MaybeError AsioUdpMessenger::send(std::string_view datagram)
{
    if (!target_) {
        return DriverError{DriverErrorCode::ConnectFailed, infra::Locale::get(kAddressNotDefined)};
    }
    if (send_datagram(datagram, *target_)) {
        return DriverError{DriverErrorCode::ConnectFailed, infra::Locale::get(kSendFailed)};
    }
    return std::nullopt;
}

#if !defined(_WIN32)
bool AsioUdpMessenger::set_receive_timeout(std::chrono::milliseconds limit)
{
    if (limit == receive_timeout_) return true;
    const auto ms = limit.count();
    timeval timeout{};
    timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(ms / 1000);
    timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>((ms % 1000) * 1000);
    if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return false;
    receive_timeout_ = limit;
    return true;
}
#endif

Received AsioUdpMessenger::receive_once(Buffer& buffer, udp::endpoint& sender, std::chrono::milliseconds limit,
                                        TurnWait wait)
{
    if (!socket_.is_open()) return Received{Received::Kind::Failed};
#if defined(_WIN32)
    // Windows warns that a socket whose receive time-out expired is in an undefined state: every
    // wait there is select's.
    (void)wait;
#else
    // One system call a turn while the deadline is far; a socket that refuses the time-out waits
    // precisely instead, and so does a zero limit, which as a time-out would wait without end.
    if (wait == TurnWait::Bounded && limit > std::chrono::milliseconds(0) && set_receive_timeout(limit)) {
        return read_datagram(socket_, buffer, sender, 0);
    }
#endif
    switch (transport::wait_for_datagram(static_cast<NativeSocket>(socket_.native_handle()), limit)) {
    case Readiness::Readable:
        // Linux drops a datagram with a bad checksum only at the read, which then finds nothing.
        return read_datagram(socket_, buffer, sender, kReadNow);
    case Readiness::Idle:
        return Received{Received::Kind::Nothing};
    case Readiness::Failed:
        break;
    }
    return Received{Received::Kind::Failed};
}

bool AsioUdpMessenger::wait_readable(std::chrono::milliseconds limit)
{
    if (!socket_.is_open()) return false;
    return transport::wait_readable(static_cast<NativeSocket>(socket_.native_handle()), limit);
}

Result<std::string> AsioUdpMessenger::receive_until(udp::endpoint& sender, TimePoint deadline)
{
    Buffer buffer;
    for (TimePoint now = infra::steady_now(); now < deadline; now = infra::steady_now()) {
        const std::chrono::milliseconds limit = turn_limit(deadline, now);
        const Received received = receive_(*this, buffer, sender, limit, turn_wait(deadline, now, limit));
        if (received.kind == Received::Kind::Datagram) return std::string(buffer.data(), received.length);
        if (received.kind == Received::Kind::Nothing) continue;
        // A read that fails may come back at once, and would again on the next turn.
        infra::sleep_ms(static_cast<std::uint32_t>(turn_limit(deadline, infra::steady_now()).count()));
    }
    return timed_out();
}

// Accepts a datagram from any sender and reports who sent it, as discovery needs; receive filters
// by the target instead.
Result<std::string> AsioUdpMessenger::receive_from(udp::endpoint& sender, unsigned timeout_ms)
{
    return receive_until(sender, deadline_after(timeout_ms));
}

Result<std::string> AsioUdpMessenger::receive(unsigned timeout_ms)
{
    // One deadline serves all rounds, so datagrams from other senders cannot prolong the wait.
    const TimePoint deadline = deadline_after(timeout_ms);
    for (;;) {
        udp::endpoint sender;
        Result<std::string> received = receive_until(sender, deadline);
        if (std::holds_alternative<DriverError>(received)) return received;
        // Address and port must both match. With no target set, every datagram is dropped and the
        // call ends in a timeout.
        if (target_ && sender == *target_) return received;
    }
}

void AsioUdpMessenger::set_target_endpoint(udp::endpoint const& endpoint)
{
    target_ = endpoint;
}

std::optional<udp::endpoint> AsioUdpMessenger::target_endpoint() const
{
    return target_;
}

void AsioUdpMessenger::clear_target_endpoint()
{
    target_.reset();
}

const std::optional<std::string>& AsioUdpMessenger::open_failure() const
{
    return open_failure_;
}

void AsioUdpMessenger::set_receive(Receive receive)
{
    receive_ = std::move(receive);
}

// The source is asked anew at each discovery, so a replacement takes effect with the next one.
void AsioUdpMessenger::set_address_source(AddressSource source)
{
    address_source_ = std::move(source);
}

MaybeError AsioUdpMessenger::discover(std::string_view device_id)
{
    clear_target_endpoint();
    const std::string ping = encode_ping(device_id);
    const std::vector<asio::ip::address_v4> addresses = address_source_();
    const std::vector<asio::ip::address_v4> targets =
        network::broadcast_targets_from_local_addresses(addresses);
    const std::string id(device_id);
    const std::string port = std::to_string(kAppPort);
    const std::string attempts = std::to_string(kAttemptsPerTarget);

    log(infra::kLogInfo, [&] {
        return "UDP discovery: start DeviceID=" + id + ", port=" + port +
               ", ping_bytes=" + std::to_string(ping.size()) + ", attempts_per_broadcast=" + attempts +
               ", receive_timeout_ms=" + std::to_string(kAttemptTimeoutMs);
    });
    log(infra::kLogInfo, [&] { return "UDP discovery: local IPv4 addresses: " + format_ipv4_list(addresses); });
    log(infra::kLogInfo, [&] { return "UDP discovery: broadcast targets: " + format_ipv4_list(targets); });
    if (targets.empty()) {
        log(infra::kLogWarning, [] {
            return "UDP discovery: no usable broadcast targets (host has no routable IPv4 except "
                   "0.x/127.x/255.x \xE2\x80\x94 check Wi-Fi/Ethernet or specify IpAddress)";
        });
        return device_not_found();
    }

    std::uint32_t send_attempts = 0;
    std::uint32_t send_errors = 0;
    std::uint32_t receive_timeouts = 0;
    std::uint32_t decode_errors = 0;
    std::uint32_t bad_statuses = 0;
    for (const asio::ip::address_v4& target : targets) {
        const std::string broadcast = target.to_string();
        const udp::endpoint destination(target, kAppPort);
        for (std::uint32_t attempt = 1; attempt <= kAttemptsPerTarget; ++attempt) {
            auto of_attempts = [&] { return std::to_string(attempt) + "/" + attempts; };
            ++send_attempts;
            if (std::optional<std::string> failure = send_datagram(ping, destination)) {
                ++send_errors;
                log(infra::kLogDebug, [&] {
                    return "UDP discovery: send failed target=" + broadcast + ":" + port +
                           ", attempt=" + of_attempts() + ", error=" + *failure;
                });
                continue;
            }
            log(infra::kLogDebug, [&] {
                return "UDP discovery: ping sent target=" + broadcast + ":" + port + ", attempt=" + of_attempts();
            });
            udp::endpoint sender;
            Result<std::string> received = receive_from(sender, kAttemptTimeoutMs);
            if (auto* error = std::get_if<DriverError>(&received)) {
                ++receive_timeouts;
                log(infra::kLogDebug, [&] {
                    return "UDP discovery: no response from " + broadcast + ", attempt=" + std::to_string(attempt) +
                           ", reason=" + infra::wide_to_utf8(error->message);
                });
                continue;
            }
            const std::string& datagram = std::get<std::string>(received);
            protocol::UdpAnswer answer;
            if (!protocol::UdpResponseDecoder::decode(datagram, answer)) {
                ++decode_errors;
                log(infra::kLogDebug, [&] {
                    return "UDP discovery: invalid response from " + sender.address().to_string() +
                           ", bytes=" + std::to_string(datagram.size()) + ", broadcast=" + broadcast;
                });
                continue;
            }
            if (answer.status != protocol::UdpAnswerStatus::Ok) {
                ++bad_statuses;
                log(infra::kLogDebug, [&] {
                    return "UDP discovery: unexpected status from " + sender.address().to_string() +
                           ", status=" + status_word(answer.status) + ", broadcast=" + broadcast;
                });
                continue;
            }
            set_target_endpoint(sender);
            log(infra::kLogInfo, [&] {
                return "UDP discovery: device found at " + endpoint_text(sender) + " (via broadcast " + broadcast +
                       ", attempt=" + std::to_string(attempt) + ")";
            });
            return std::nullopt;
        }
    }
    log(infra::kLogError, [&] {
        return "UDP discovery: failed DeviceID=" + id + ", broadcasts=" + std::to_string(targets.size()) +
               ", send_attempts=" + std::to_string(send_attempts) + ", send_errors=" + std::to_string(send_errors) +
               ", receive_timeouts=" + std::to_string(receive_timeouts) +
               ", decode_errors=" + std::to_string(decode_errors) + ", bad_status=" + std::to_string(bad_statuses);
    });
    return device_not_found();
}

}  // namespace zentravik::transport
