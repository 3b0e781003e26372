/*
 * Keeps the driver's process-wide state and turns a connection XML into stored parameters and a
 * transport for the session. The parameters go into the store first; reset_transport then reads
 * the connection type and IP address from there, so apply_connection_xml has to come before it for
 * new settings to count. Failures in both are recorded as the session's last error, which the
 * error accessors read. Exceptions from building a transport are converted to the same error type.
 */
#include "addin/EquipmentDriverFacade.h"

#include "core/ConnectionParametersParser.h"
#include "infra/Locale.h"
#include "infra/Logging.h"
#include "infra/TextConversion.h"
#include "transport/UdpTransportFactory.h"
#include "transport/cloud/CloudTransportFactory.h"

#include <new>
#include <stdexcept>
#include <utility>
#include <variant>

namespace zentravik::addin {

namespace {

using infra::Logger;
using protocol::ConnectionParametersParser;

constexpr std::size_t kMaxLoggedXmlBytes = 2048;
constexpr infra::MessageId kConnectFailedMessage{1};

void apply_parameters(const DriverParameters& parameters, core::ParameterStore& store)
{
    store.set_device_id(parameters.device_id);
    store.set_connection_type(parameters.connection_type);
    store.set_event_logging(parameters.event_logging);
    store.set_ip_address(parameters.ip_address);
}

// Bytes, not characters: the cut may split a UTF-8 sequence, which the log tolerates.
std::string truncate_for_log(std::string_view text)
{
    // A text of exactly 2048 bytes stays whole; one of 3000 becomes 2048 bytes plus three dots,
    // 2051 in all.
    if (text.size() <= kMaxLoggedXmlBytes) return std::string(text);
    std::string cut(text.substr(0, kMaxLoggedXmlBytes));
    cut += "...";
    return cut;
}

std::string stored_ip_text(const DriverParameters& parameters)
{
    return parameters.ip_address ? *parameters.ip_address : std::string("(broadcast)");
}

}  // namespace

// The store is declared before the session in the class, so it is already constructed when the
// session receives it. Swapping the two members would break that.
EquipmentDriverFacade::EquipmentDriverFacade() : session(store) {}

// There are three outcomes. A complete XML replaces the stored parameters; one rejected for its
// missing device ID is still accepted if an ID is already stored; any other leaves the store as it
// was and sets the last error.
bool EquipmentDriverFacade::apply_connection_xml(std::string_view xml)
{
    const auto result = ConnectionParametersParser::parse_with_error(xml);
    if (result.parameters) {
        apply_parameters(*result.parameters, store);
        const DriverParameters& stored = store.parameters();
        Logger::initialize(stored.event_logging);
        infra::log_lazily(infra::kLogInfo, [&] {
            return "Connection parameters applied: DeviceID=" + infra::wide_to_utf8(stored.device_id) +
                   ", IpAddress=" + stored_ip_text(stored);
        });
        return true;
    }
    if (ConnectionParametersParser::is_missing_device_id_error(result) &&
        !store.parameters().device_id.empty()) {
        // Starts from a copy of the stored parameters, which supplies the device ID the XML lacks;
        // the store changes only when the copy is written back.
        DriverParameters copy = store.parameters();
        ConnectionParametersParser::apply_optional_fields(copy, xml);
        apply_parameters(copy, store);
        Logger::initialize(store.parameters().event_logging);
        infra::log_lazily(infra::kLogWarning, [&] {
            return "DeviceID missing in connection XML, using stored DeviceID=" +
                   infra::wide_to_utf8(store.parameters().device_id) + ", xml=" + truncate_for_log(xml);
        });
        return true;
    }
    // A rejected XML that asks for logging still switches the log on, so that this failure
    // is on record.
    Logger::initialize(ConnectionParametersParser::event_logging_from_xml(xml) ||
                       store.parameters().event_logging);
    // Both the log record and the last error use this text, so the move into the error must come
    // after the logging.
    std::wstring text = ConnectionParametersParser::format_error(result);
    infra::log_lazily(infra::kLogError, [&] {
        return "Connection XML parse failed: " + infra::wide_to_utf8(text) + ", xml=" + truncate_for_log(xml);
    });
    session.set_last_error(DriverError{DriverErrorCode::InvalidParameter, std::move(text)});
    return false;
}

MaybeError EquipmentDriverFacade::reset_transport()
{
    Result<std::shared_ptr<transport::ITransport>> made;
    try {
        // A test client overrides the connection type: with one set, a UDP configuration also gets
        // the HTTP transport.
        if (test_http_client) {
            made = transport::create_http_transport(test_http_client);
        } else if (store.parameters().connection_type != ConnectionType::Cloud) {
            made = transport::make_udp_transport(nullptr, store.parameters().ip_address);
        } else {
            made = transport::create_http_transport(nullptr);
        }
    } catch (...) {
        // An exception ends up in the same variant as a returned error, so the one check below
        // handles both.
        made = error_from_exception(std::current_exception());
    }
    // A transport that cannot be made leaves the session the one it had.
    if (auto* error = std::get_if<DriverError>(&made)) {
        session.set_last_error(*error);
        return std::move(*error);
    }
    session.set_transport(std::move(std::get<std::shared_ptr<transport::ITransport>>(made)));
    return std::nullopt;
}

void EquipmentDriverFacade::set_last_error(DriverError error)
{
    session.set_last_error(std::move(error));
}

const DriverError* EquipmentDriverFacade::last_error() const
{
    return session.last_error();
}

void EquipmentDriverFacade::clear_last_error()
{
    session.clear_last_error();
}

void EquipmentDriverFacade::set_test_http_client(std::shared_ptr<transport::cloud::IHttpClient> client)
{
    test_http_client = std::move(client);
}

void EquipmentDriverFacade::reset_for_tests()
{
    infra::Locale::reset_for_tests();
    Logger::shutdown();
    test_http_client.reset();
    store.reset_for_tests();
    session.reset_for_tests();
}

EquipmentDriverFacade& facade()
{
    // Built on the first call. C++ makes that initialisation thread-safe, but puts no lock around
    // later use of the object.
    static EquipmentDriverFacade instance;
    return instance;
}

DriverError error_from_exception(std::exception_ptr exception)
{
    std::string particulars;
    try {
        // Rethrowing makes the exception's type available to the handlers. bad_alloc is caught
        // first because it derives from std::exception, whose handler would otherwise take it and
        // report what() instead.
        std::rethrow_exception(std::move(exception));
    } catch (const std::bad_alloc&) {
        particulars = "out of memory";
    } catch (const std::exception& caught) {
        particulars = caught.what();
    } catch (...) {
        particulars = "unknown failure";
    }
    // Building the text can itself run out of memory; the bare code still reaches 1C then.
    try {
        return DriverError{DriverErrorCode::ConnectFailed,
                           infra::Locale::format(kConnectFailedMessage, ": " + particulars)};
    } catch (...) {
        return DriverError{DriverErrorCode::ConnectFailed, {}};
    }
}

PacketKind parse_packet_kind(std::wstring_view packet)
{
    if (packet == L"first") return PacketKind::First;
    if (packet == L"last") return PacketKind::Last;
    return PacketKind::Regular;
}

}  // namespace zentravik::addin
