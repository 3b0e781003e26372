#pragma once

#include "protocol/UdpProtocolClient.h"
#include "transport/ITransport.h"
#include "transport/IUdpMessenger.h"
#include "zentravik/DriverTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zentravik::transport {

// The direct connection: the app reached over UDP on the local network, by a configured
// address or by discovery.
class DirectUdpTransport final : public ITransport {
public:
    DirectUdpTransport(std::shared_ptr<IUdpMessenger> messenger,
                       std::optional<std::string> ip_address);
    // Neither disconnects nor sends anything.
    ~DirectUdpTransport() override = default;
    DirectUdpTransport(const DirectUdpTransport&) = delete;
    DirectUdpTransport& operator=(const DirectUdpTransport&) = delete;

    MaybeError connect(std::wstring const& device_id) override;
    MaybeError disconnect() override;
    bool is_connected() const override;
    Result<TestResult> test(std::wstring const& device_id) override;
    MaybeError upload(std::wstring const& xml, PacketKind kind) override;
    Result<std::wstring> download(std::wstring const& device_id) override;
    MaybeError clear(std::wstring const& device_id) override;

    // The normalised identifier, or code 18 with an error record.
    static Result<std::string> resolve_device_id(std::wstring const& device_id);

private:
    std::shared_ptr<IUdpMessenger> messenger_;
    protocol::UdpProtocolClient client_;
    std::optional<std::string> device_id_;
    std::optional<std::string> ip_address_;
    bool connected_ = false;
    std::uint32_t next_transfer_id_ = 1;
};

}  // namespace zentravik::transport
