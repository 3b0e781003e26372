/*
 * Carries device operations to the cloud service as JSON POST requests and turns the answers into
 * driver results. Test, upload and download take one path: a body is built, request() posts it
 * through the injected client and parses the reply, and a reply that is missing or unsuccessful
 * becomes a DriverError. Errors from the HTTP client pass through unchanged. The held identifier
 * is the state that links calls: connect, test and download set it, disconnect drops it, and
 * upload refuses to run without it.
 */
#include "transport/cloud/CloudHttpTransport.h"

#include "infra/Locale.h"
#include "infra/Logging.h"
#include "infra/TextConversion.h"
#include "transport/cloud/CloudBuildSettings.h"
#include "transport/cloud/CloudRequestBuilder.h"
#include "transport/cloud/CloudResponseParser.h"
#include "zentravik/DeviceId.h"

#include <unordered_map>
#include <utility>
#include <variant>

namespace zentravik::transport::cloud {

// The extern declarations in the included header give both constants external linkage; without
// them a const at namespace scope would stay private to this translation unit.
const std::string_view kApiUrl = kBuildApiUrl;
const std::string_view kAuthorizationHeader = kBuildAuthorizationHeader;

namespace {

using infra::Locale;
using infra::MessageId;

std::variant<std::string, DriverError> resolve_device_id(const std::wstring& device_id)
{
    // Normalisation works on UTF-8, so the wide text is converted first; what comes out is the
    // form used in the header and in the request bodies.
    std::optional<std::string> normalized = normalize_device_id(infra::wide_to_utf8(device_id));
    if (!normalized) return DriverError{DriverErrorCode::InvalidParameter, Locale::get(MessageId{6})};
    // The dereferenced optional is not a plain local name, so without the move the string would be
    // copied into the variant.
    return std::move(*normalized);
}

std::unordered_map<std::string, std::string> make_headers(const std::string& device_id)
{
    return {
        {"applicationid", device_id},
        {"Authorization", std::string(kAuthorizationHeader)},
        {"Content-Type", "application/json"},
    };
}

// With a message the result reads "prefix: message"; a null response and an empty message both
// give the bare prefix, with no trailing colon.
std::wstring cloud_failure_description(const std::wstring& prefix, const CloudApiResponse* response)
{
    if (response == nullptr || response->message.empty()) return prefix;
    return prefix + L": " + infra::utf8_to_wide(response->message);
}

// One request: the answer the service gave (no value when the body is no answer), or the HTTP
// client's error unchanged. The status code is not judged.
Result<std::optional<CloudApiResponse>> request(IHttpClient& client, const std::string& device_id,
                                                std::string_view body)
{
    // The URL is the same for each operation, so the service tells a ping, an upload and a
    // download apart by the body.
    Result<HttpResponse> response = client.post(kApiUrl, make_headers(device_id), body);
    if (auto* error = std::get_if<DriverError>(&response)) return std::move(*error);
    return parse_cloud_response(std::get<HttpResponse>(response).body);
}

// The service's failure as an error of `code`, with its message when one came.
DriverError service_failure(DriverErrorCode code, int message, const std::optional<CloudApiResponse>& answer)
{
    // The pointer refers into the caller's optional and is used just for this call; an empty
    // optional becomes null, which yields the bare prefix.
    return {code, cloud_failure_description(Locale::get(MessageId{message}), answer ? &*answer : nullptr)};
}

// A body that could not be parsed and a parsed answer with a false flag both count as failure.
bool succeeded(const std::optional<CloudApiResponse>& answer)
{
    return answer && answer->success;
}

}  // namespace

CloudHttpTransport::CloudHttpTransport(std::shared_ptr<IHttpClient> client) : client_(std::move(client)) {}

MaybeError CloudHttpTransport::connect(std::wstring const& device_id)
{
    std::variant<std::string, DriverError> resolved = resolve_device_id(device_id);
    if (auto* error = std::get_if<DriverError>(&resolved)) {
        // Logged before the return, because the move there takes the message out of the error.
        infra::Logger::log_driver_error("Cloud connect", *error);
        return std::move(*error);
    }
    // Stored last, by a move that cannot fail: a connect that throws stores nothing.
    std::string& normalized = std::get<std::string>(resolved);
    // The lambda reads the string by reference, so this has to run before the next line moves it
    // away.
    infra::log_lazily(infra::kLogInfo, [&] { return "Cloud connect: DeviceID=" + normalized; });
    device_id_ = std::move(normalized);
    return std::nullopt;
}

MaybeError CloudHttpTransport::disconnect()
{
    // No request is sent; a second call finds the optional already empty and succeeds too.
    device_id_.reset();
    return std::nullopt;
}

bool CloudHttpTransport::is_connected() const
{
    return device_id_.has_value();
}

// Needs no earlier connect. The identifier is held only after a successful ping, so a failed test
// leaves the previous one, or none, in place.
Result<TestResult> CloudHttpTransport::test(std::wstring const& device_id)
{
    std::variant<std::string, DriverError> resolved = resolve_device_id(device_id);
    if (auto* error = std::get_if<DriverError>(&resolved)) return std::move(*error);
    std::string& normalized = std::get<std::string>(resolved);
    Result<std::optional<CloudApiResponse>> answer = request(*client_, normalized, CloudRequestBuilder::build_ping());
    if (auto* error = std::get_if<DriverError>(&answer)) return std::move(*error);
    const auto& reply = std::get<std::optional<CloudApiResponse>>(answer);
    if (!succeeded(reply)) {
        const DriverError failure = service_failure(DriverErrorCode::TestFailed, 26, reply);
        infra::Logger::log_driver_error("Cloud EquipmentTest", failure);
        return failure;
    }
    // Built before the identifier is stored, so an exception while the text is fetched leaves the
    // old identifier untouched.
    TestResult passed{true, Locale::get(MessageId{27})};
    device_id_ = std::move(normalized);
    return passed;
}

MaybeError CloudHttpTransport::upload(std::wstring const& xml, PacketKind kind)
{
    // The identifier is not a parameter here; it must come from an earlier connect, test or
    // download.
    if (!device_id_) return DriverError{DriverErrorCode::UploadFailed, Locale::get(MessageId{7})};
    const std::optional<std::string> body =
        CloudRequestBuilder::build_post(*device_id_, infra::wide_to_utf8(xml), kind);
    // A table whose bytes are not UTF-8 cannot be written as JSON; it is refused unsent.
    if (!body) return service_failure(DriverErrorCode::UploadFailed, 28, std::nullopt);
    Result<std::optional<CloudApiResponse>> answer = request(*client_, *device_id_, *body);
    if (auto* error = std::get_if<DriverError>(&answer)) return std::move(*error);
    const auto& reply = std::get<std::optional<CloudApiResponse>>(answer);
    if (!succeeded(reply)) return service_failure(DriverErrorCode::UploadFailed, 28, reply);
    return std::nullopt;
}

Result<std::wstring> CloudHttpTransport::download(std::wstring const& device_id)
{
    std::variant<std::string, DriverError> resolved = resolve_device_id(device_id);
    if (auto* error = std::get_if<DriverError>(&resolved)) return std::move(*error);
    // Stored before the request, unlike in test: when the request then fails, the new identifier
    // stays held and is_connected() returns true.
    device_id_ = std::move(std::get<std::string>(resolved));
    Result<std::optional<CloudApiResponse>> answer =
        request(*client_, *device_id_, CloudRequestBuilder::build_get(*device_id_));
    if (auto* error = std::get_if<DriverError>(&answer)) return std::move(*error);
    const auto& reply = std::get<std::optional<CloudApiResponse>>(answer);
    if (!succeeded(reply)) return service_failure(DriverErrorCode::ExchangeFailed, 29, reply);
    // On success the message field is the downloaded data itself, not a description; an answer
    // without one arrives here as an empty text.
    return infra::utf8_to_wide(reply->message);
}

// The argument is not even validated, and the held identifier stays as it is.
MaybeError CloudHttpTransport::clear(std::wstring const&)
{
    return std::nullopt;
}

}  // namespace zentravik::transport::cloud
