#include "core/DriverSession.h"

#include "infra/Locale.h"
#include "infra/Logging.h"
#include "infra/TextConversion.h"
#include "transport/UdpTransportFactory.h"
#include "transport/cloud/CloudTransportFactory.h"

#include <utility>
#include <variant>

namespace zentravik::core {

namespace {

constexpr infra::MessageId kConnectFailedMessage{1};
constexpr infra::MessageId kDeviceIdNotSet{7};

constexpr std::string_view kOpenFailed = "ConnectEquipment failed";
constexpr std::string_view kTestFailed = "EquipmentTest failed";
constexpr std::string_view kUploadFailed = "UploadTable failed";
constexpr std::string_view kDownloadFailed = "DownloadTable failed";
constexpr std::string_view kClearFailed = "ClearTable failed";
constexpr std::string_view kCloseFailed = "DisconnectEquipment failed";
constexpr std::string_view kReadyFailed = "ensure_transport_ready failed";

void log_info(std::string_view text)
{
    infra::log_lazily(infra::kLogInfo, [text] { return std::string(text); });
}

// An exception out of a transport, or out of making one, is a connection failure.
DriverError transport_failure()
{
    return {DriverErrorCode::ConnectFailed, infra::Locale::get(kConnectFailedMessage)};
}

void log_connection_parameters(const ParameterStore& store)
{
    if (!infra::Logger::enabled(infra::kLogInfo)) return;
    const DriverParameters& parameters = store.parameters();
    std::string text = "Connection parameters: DeviceID=";
    text += infra::wide_to_utf8(parameters.device_id);
    text += ", ConnectionType=";
    text += std::to_string(static_cast<unsigned>(parameters.connection_type));
    text += ", EventLogging=";
    text += parameters.event_logging ? "true" : "false";
    text += ", IpAddress=";
    text += parameters.ip_address ? *parameters.ip_address : "(broadcast)";
    log_info(text);
}

}  // namespace

// Keeps a reference, so the store must outlive the session.
DriverSession::DriverSession(ParameterStore& store) : store_(store) {}

void DriverSession::set_transport(std::shared_ptr<transport::ITransport> transport)
{
    transport_ = std::move(transport);
}

// Points into the session: a later operation can change or clear what it refers to, so copy the
// error to keep it.
const DriverError* DriverSession::last_error() const
{
    return last_error_ ? &*last_error_ : nullptr;
}

void DriverSession::set_last_error(DriverError error)
{
    last_error_ = std::move(error);
    infra::Logger::log_driver_error("Driver error", *last_error_);
}

void DriverSession::clear_last_error()
{
    last_error_.reset();
}

// Runs body and turns whatever it throws into a ConnectFailed error. DriverError converts to both
// MaybeError and Result, so one wrapper serves operations with either return type.
template <typename Body>
auto DriverSession::guarded(std::string_view failure_context, Body body) -> decltype(body())
{
    try {
        return body();
    } catch (...) {
    }
    // Looking up the message, storing it and logging can throw as well, so this step has its own
    // handler.
    try {
        return record_failure(transport_failure(), failure_context);
    } catch (...) {
    }
    // Nothing could be allocated: an empty text reads as the code's default text.
    DriverError bare{DriverErrorCode::ConnectFailed, {}};
    last_error_ = bare;
    return bare;
}

MaybeError DriverSession::open()
{
    return guarded(kOpenFailed, [this]() -> MaybeError {
        // The result is held back until the parameters and the start are logged, so a failed
        // creation leaves those records too.
        const MaybeError created = prepare_transport();
        log_connection_parameters(store_);
        log_info("ConnectEquipment: start");
        if (created) return record_failure(*created, kOpenFailed);
        // Called without asking is_connected first, unlike in ensure_transport_ready.
        if (MaybeError error = transport_->connect(store_.parameters().device_id)) {
            return record_failure(std::move(*error), kOpenFailed);
        }
        record_success("ConnectEquipment: success");
        return std::nullopt;
    });
}

Result<TestResult> DriverSession::device_test()
{
    return guarded(kTestFailed, [this]() -> Result<TestResult> {
        const MaybeError created = prepare_transport();
        log_connection_parameters(store_);
        log_info("EquipmentTest: start");
        if (created) return record_failure(*created, kTestFailed);
        Result<TestResult> result = transport_->test(store_.parameters().device_id);
        if (const DriverError* error = std::get_if<DriverError>(&result)) {
            record_failure(*error, kTestFailed);
            return result;
        }
        const std::wstring& description = std::get<TestResult>(result).description;
        clear_last_error();
        infra::log_lazily(infra::kLogInfo, [&] {
            return "EquipmentTest: success, description=" + infra::wide_to_utf8(description);
        });
        return result;
    });
}

MaybeError DriverSession::upload_table(const std::wstring& table, PacketKind kind)
{
    return guarded(kUploadFailed, [&]() -> MaybeError {
        infra::log_lazily(infra::kLogInfo,
                          [kind] { return std::string("UploadTable: start, packet=") + packet_kind_word(kind); });
        if (MaybeError error = ensure_transport_ready()) return error;
        if (MaybeError error = transport_->upload(table, kind)) {
            return record_failure(std::move(*error), kUploadFailed);
        }
        record_success("UploadTable: success");
        return std::nullopt;
    });
}

Result<std::wstring> DriverSession::download_table()
{
    return guarded(kDownloadFailed, [this]() -> Result<std::wstring> {
        log_info("DownloadTable: start");
        if (MaybeError error = ensure_transport_ready()) return std::move(*error);
        Result<std::wstring> result = transport_->download(store_.parameters().device_id);
        if (const DriverError* error = std::get_if<DriverError>(&result)) {
            record_failure(*error, kDownloadFailed);
            return result;
        }
        record_success("DownloadTable: success");
        return result;
    });
}

MaybeError DriverSession::clear_table()
{
    return guarded(kClearFailed, [this]() -> MaybeError {
        log_info("ClearTable: start");
        if (MaybeError error = ensure_transport_ready()) return error;
        if (MaybeError error = transport_->clear(store_.parameters().device_id)) {
            return record_failure(std::move(*error), kClearFailed);
        }
        record_success("ClearTable: success");
        return std::nullopt;
    });
}

MaybeError DriverSession::close()
{
    return guarded(kCloseFailed, [this]() -> MaybeError {
        log_info("DisconnectEquipment: start");
        // Having nothing to disconnect counts as success and leaves the last error as it was.
        // After a real disconnect the transport is kept, so a later operation uses the same one
        // instead of creating another.
        if (!transport_) {
            log_info("DisconnectEquipment: transport not initialized");
            return std::nullopt;
        }
        if (MaybeError error = transport_->disconnect()) {
            return record_failure(std::move(*error), kCloseFailed);
        }
        record_success("DisconnectEquipment: success");
        return std::nullopt;
    });
}

// Lets a table operation work without a prior open(): the identifier is checked first, then a
// transport is created if none is held, then it is connected if it reports no connection. Once
// this succeeds, the caller may use transport_ without a null check.
MaybeError DriverSession::ensure_transport_ready()
{
    return guarded(kReadyFailed, [this]() -> MaybeError {
        if (store_.parameters().device_id.empty()) {
            return record_failure({DriverErrorCode::InvalidParameter,
                                   infra::Locale::get(kDeviceIdNotSet)},
                                  kReadyFailed);
        }
        if (MaybeError error = prepare_transport()) {
            return record_failure(std::move(*error), kReadyFailed);
        }
        if (!transport_->is_connected()) {
            if (MaybeError error = transport_->connect(store_.parameters().device_id)) {
                return record_failure(std::move(*error), kReadyFailed);
            }
        }
        // Drops an error left by an earlier operation before the actual work starts.
        clear_last_error();
        return std::nullopt;
    });
}

void DriverSession::reset_for_tests()
{
    transport_.reset();
    last_error_.reset();
}

// Only when no transport is held; a failure leaves the session as it was.
MaybeError DriverSession::prepare_transport()
{
    // The connection type and address take effect when a transport is created; one already held
    // stays in use when they change.
    if (transport_) return std::nullopt;
    return create_configured_transport();
}

// A transport that cannot be made leaves the session without one, so the next call tries again.
MaybeError DriverSession::create_configured_transport()
{
    try {
        const DriverParameters& parameters = store_.parameters();
        if (parameters.connection_type == ConnectionType::Cloud) {
            set_transport(transport::create_http_transport(nullptr));
            return std::nullopt;
        }
        Result<std::shared_ptr<transport::ITransport>> made =
            transport::make_udp_transport(nullptr, parameters.ip_address);
        if (auto* error = std::get_if<DriverError>(&made)) return std::move(*error);
        set_transport(std::move(std::get<std::shared_ptr<transport::ITransport>>(made)));
        return std::nullopt;
    } catch (...) {
        return transport_failure();
    }
}

// Returns the error it stored so that a caller can record and return in one statement; callers
// that already hold a result ignore the return value.
DriverError DriverSession::record_failure(DriverError error, std::string_view context)
{
    last_error_ = error;
    infra::Logger::log_driver_error(context, error);
    return error;
}

void DriverSession::record_success(std::string_view record)
{
    clear_last_error();
    log_info(record);
}

}  // namespace zentravik::core
