#pragma once

#include "transport/ITransport.h"
#include "transport/cloud/IHttpClient.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentravik::transport::cloud {

// Build settings: the service's base URL, where every request goes, and the value of the
// "Authorization" header. Neither, nor any other header value, is ever logged.
extern const std::string_view kApiUrl;
extern const std::string_view kAuthorizationHeader;

// The app through the cloud service: each test, upload and download is one POST of a JSON
// request; "connected" only means that a valid identifier is held, and nothing stays open.
class CloudHttpTransport final : public ITransport {
public:
    explicit CloudHttpTransport(std::shared_ptr<IHttpClient> client);

    MaybeError connect(std::wstring const& device_id) override;
    MaybeError disconnect() override;
    bool is_connected() const override;
    Result<TestResult> test(std::wstring const& device_id) override;
    MaybeError upload(std::wstring const& xml, PacketKind kind) override;
    Result<std::wstring> download(std::wstring const& device_id) override;
    // Not carried to the service: succeeds at once.
    MaybeError clear(std::wstring const& device_id) override;

private:
    std::shared_ptr<IHttpClient> client_;
    std::optional<std::string> device_id_;
};

}  // namespace zentravik::transport::cloud
