#include "transport/DirectUdpTransport.h"

#include "infra/Locale.h"
#include "infra/Logging.h"
#include "infra/TextConversion.h"
#include "transport/AsioUdpMessenger.h"
#include "transport/UdpTargetResolution.h"
#include "zentravik/DeviceId.h"

#include <utility>
#include <variant>

namespace zentravik::transport {
namespace {

constexpr infra::MessageId kInvalidDeviceId{6};
constexpr infra::MessageId kNotConnected{8};
constexpr infra::MessageId kAppLacksUdpV21{14};

bool supports_udp_v21(protocol::UdpPeerCapabilities capabilities)
{
    return capabilities.indexed_ack && capabilities.abort && capabilities.transfer_id;
}

// Only the real messenger can look for the app; any other channel has its target already.
MaybeError discover_for_device(const std::shared_ptr<IUdpMessenger>& messenger,
                               std::string_view device_id,
                               std::optional<std::string> const& ip_address, bool force)
{
    if (auto udp = std::dynamic_pointer_cast<AsioUdpMessenger>(messenger)) {
        return resolve_target_endpoint(*udp, device_id, ip_address, force);
    }
    return std::nullopt;
}

}  // namespace

// client_ is built from the member because the parameter has been moved from by then. This needs
// messenger_ to stay declared before client_.
DirectUdpTransport::DirectUdpTransport(std::shared_ptr<IUdpMessenger> messenger,
                                       std::optional<std::string> ip_address)
    : messenger_(std::move(messenger)), client_(*messenger_), ip_address_(std::move(ip_address))
{
}

Result<std::string> DirectUdpTransport::resolve_device_id(std::wstring const& device_id)
{
    const std::string utf8 = infra::wide_to_utf8(device_id);
    if (std::optional<std::string> normalized = normalize_device_id(utf8)) {
        return std::move(*normalized);
    }
    infra::log_lazily(infra::kLogError, [&] {
        return "Invalid DeviceID format: value=" + utf8 + ", bytes=" + std::to_string(utf8.size()) +
               " (expected XXXX-XXXX with Latin hex digits, not Cyrillic look-alikes)";
    });
    return DriverError{DriverErrorCode::InvalidParameter, infra::Locale::get(kInvalidDeviceId)};
}

MaybeError DirectUdpTransport::connect(std::wstring const& device_id)
{
    Result<std::string> resolved = resolve_device_id(device_id);
    if (auto* error = std::get_if<DriverError>(&resolved)) return std::move(*error);
    const std::string& id = std::get<std::string>(resolved);
    if (connected_ && device_id_ == id) return std::nullopt;

    const auto go_idle = [this] {
        connected_ = false;
        device_id_.reset();
    };
    MaybeError failure;
    try {
        device_id_ = id;
        failure = discover_for_device(messenger_, id, ip_address_, false);
        if (!failure) failure = client_.ping(id);
        if (!failure) {
            Result<TestResult> tested = client_.test(id);
            if (auto* error = std::get_if<DriverError>(&tested)) failure = std::move(*error);
        }
        if (!failure && !supports_udp_v21(client_.peer_capabilities())) {
            failure = DriverError{DriverErrorCode::ConnectFailed, infra::Locale::get(kAppLacksUdpV21)};
        }
    } catch (...) {
        // Kept as it was, the identifier would let the next connect report success unsent.
        go_idle();
        throw;
    }
    if (failure) {
        go_idle();
        return failure;
    }
    client_.set_transfer_id(next_transfer_id_++);
    connected_ = true;
    return std::nullopt;
}

MaybeError DirectUdpTransport::disconnect()
{
    // The abort goes first, while the identifier and the target are still there to send it with.
    // Its result is dropped, so an unreachable app cannot stop the disconnect.
    if (device_id_) client_.abort(*device_id_);
    client_.reset_transfer_session();
    connected_ = false;
    device_id_.reset();
    if (auto udp = std::dynamic_pointer_cast<AsioUdpMessenger>(messenger_)) {
        udp->clear_target_endpoint();
    }
    return std::nullopt;
}

bool DirectUdpTransport::is_connected() const
{
    return connected_;
}

Result<TestResult> DirectUdpTransport::test(std::wstring const& device_id)
{
    Result<std::string> resolved = resolve_device_id(device_id);
    if (auto* error = std::get_if<DriverError>(&resolved)) return std::move(*error);
    const std::string& id = std::get<std::string>(resolved);
    if (MaybeError failure = discover_for_device(messenger_, id, ip_address_, true)) {
        return std::move(*failure);
    }
    // Saved before the test, which may overwrite them; without a connection there is nothing to
    // keep.
    const protocol::UdpPeerCapabilities remembered =
        connected_ ? client_.peer_capabilities() : protocol::UdpPeerCapabilities{};
    Result<TestResult> result = client_.test(id);
    // A test must not take from a live connection the features it was made with.
    if (connected_ && supports_udp_v21(remembered) &&
        !supports_udp_v21(client_.peer_capabilities())) {
        client_.set_peer_capabilities(remembered);
    }
    return result;
}

MaybeError DirectUdpTransport::upload(std::wstring const& xml, PacketKind kind)
{
    if (!connected_ || !device_id_) {
        return DriverError{DriverErrorCode::UploadFailed, infra::Locale::get(kNotConnected)};
    }
    MaybeError failure = client_.post_owned(*device_id_, infra::wide_to_utf8(xml), kind);
    if (failure) client_.abort(*device_id_);
    return failure;
}

Result<std::wstring> DirectUdpTransport::download(std::wstring const& device_id)
{
    Result<std::string> resolved = resolve_device_id(device_id);
    if (auto* error = std::get_if<DriverError>(&resolved)) return std::move(*error);
    Result<std::string> table = client_.get(std::get<std::string>(resolved));
    if (auto* error = std::get_if<DriverError>(&table)) return std::move(*error);
    return infra::utf8_to_wide(std::get<std::string>(table));
}

MaybeError DirectUdpTransport::clear(std::wstring const& device_id)
{
    Result<std::string> resolved = resolve_device_id(device_id);
    if (auto* error = std::get_if<DriverError>(&resolved)) return std::move(*error);
    return client_.clear(std::get<std::string>(resolved));
}

}  // namespace zentravik::transport
