#include "transport/UdpTransportFactory.h"

#include "infra/Locale.h"
#include "transport/AsioUdpMessenger.h"
#include "transport/DirectUdpTransport.h"

#include <exception>
#include <utility>

namespace zentravik::transport {
namespace {

constexpr infra::MessageId kConnectFailed{1};

// Stands in for a direct transport whose socket could not be made: every operation fails
// with the reason, so the failure reaches 1C as a failed call instead of an exception.
class UnavailableUdpTransport final : public ITransport {
public:
    explicit UnavailableUdpTransport(DriverError error) : error_(std::move(error)) {}

    MaybeError connect(std::wstring const&) override { return error_; }
    MaybeError disconnect() override { return std::nullopt; }
    bool is_connected() const override { return false; }
    Result<TestResult> test(std::wstring const&) override { return error_; }
    MaybeError upload(std::wstring const&, PacketKind) override { return error_; }
    Result<std::wstring> download(std::wstring const&) override { return error_; }
    MaybeError clear(std::wstring const&) override { return error_; }

private:
    DriverError error_;
};

DriverError socket_unavailable(const std::string& reason)
{
    return DriverError{DriverErrorCode::ConnectFailed,
                       infra::Locale::format(kConnectFailed, ": " + reason)};
}

}  // namespace

std::shared_ptr<ITransport> create_udp_transport(std::shared_ptr<IUdpMessenger> messenger,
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
        if (failure) return std::make_shared<UnavailableUdpTransport>(socket_unavailable(*failure));
        messenger = std::move(own);
    }
    return std::make_shared<DirectUdpTransport>(std::move(messenger), ip_address);
}

}  // namespace zentravik::transport
