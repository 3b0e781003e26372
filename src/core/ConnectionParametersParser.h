#pragma once

#include "zentravik/DriverTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace zentravik::protocol {

enum class ConnectionParseError : int {
    none = 0,
    empty_xml = 1,
    missing_device_id = 2,
    invalid_device_id = 3,
    invalid_connection_type = 4,
    invalid_ip_address = 5,
};

struct ConnectionParseResult {
    // Holds a value exactly when error is none.
    std::optional<DriverParameters> parameters;
    ConnectionParseError error = ConnectionParseError::none;
    // The rejected ConnectionType as it stood between its quotes, or the rejected IpAddress
    // after trimming; empty otherwise.
    std::string detail;
};

// Reads the connection-parameter XML that 1C writes. Not an XML parser: Parameter elements are
// found by a plain byte search, and configurations in the field rely on exactly these rules.
class ConnectionParametersParser {
public:
    static ConnectionParseResult parse_with_error(std::string_view xml);
    static std::optional<DriverParameters> parse(std::string_view xml);
    // Needs no DeviceID: decides whether to log when the XML as a whole is rejected.
    static bool event_logging_from_xml(std::string_view xml);
    static bool is_missing_device_id_error(const ConnectionParseResult& result);
    // The localised text of the failure in the active language; empty for none.
    static std::wstring format_error(const ConnectionParseResult& result);
    // Overlays ConnectionType, EventLogging and IpAddress onto a record that already holds an
    // identifier; values that do not parse leave the field as it was.
    static void apply_optional_fields(DriverParameters& parameters, std::string_view xml);
};

}  // namespace zentravik::protocol
