#include "transport/UdpTransportFactory.h"

#include "infra/Locale.h"
#include "transport/AsioUdpMessenger.h"
#include "transport/DirectUdpTransport.h"

#include <exception>
#include <utility>
#include <variant>

namespace zentravik::transport {
namespace {

constexpr infra::MessageId kConnectFailed{1};

DriverError socket_unavailable(const std::string& reason)
{
    return DriverError{DriverErrorCode::ConnectFailed,
                       infra::Locale::format(kConnectFailed, ": " + reason)};
}

}  // namespace

std::shared_ptr<ITransport> create_udp_transport(std::shared_ptr<IUdpMessenger> messenger,
                                                 std::optional<std::string> const& ip_address)
{
    Result<std::shared_ptr<ITransport>> made = make_udp_transport(std::move(messenger), ip_address);
    if (auto* transport = std::get_if<std::shared_ptr<ITransport>>(&made)) return std::move(*transport);
    return nullptr;
}

Result<std::shared_ptr<ITransport>> make_udp_transport(std::shared_ptr<IUdpMessenger> messenger,
                                                       std::optional<std::string> const& ip_address)
{
    if (!messenger) {
        std::shared_ptr<AsioUdpMessenger> own;
        std::optional<std::string> failure;
        try {
            own = std::make_shared<AsioUdpMessenger>();
            failure = own->open_failure();
        } catch (const std::exception& error) {
            // The I/O library's own set-up (its reactor) reports its failures by exceptions.
            failure = error.what();
        }
        if (failure) return socket_unavailable(*failure);
        messenger = std::move(own);
    }
    return std::shared_ptr<ITransport>(
        std::make_shared<DirectUdpTransport>(std::move(messenger), ip_address));
}

}  // namespace zentravik::transport
