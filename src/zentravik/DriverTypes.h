#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zentravik {

enum class DriverErrorCode : std::uint16_t {
    None = 0,
    InvalidParameter = 18,
    ConnectFailed = 500,
    TestFailed = 501,
    UploadFailed = 502,
    ExchangeFailed = 503,
};

struct DriverError {
    DriverErrorCode code;
    std::wstring message;
};

enum class ConnectionType : std::uint8_t {
    Cloud = 0,
    Direct = 1,
};

enum class PacketKind : std::uint8_t {
    First = 0,
    Regular = 1,
    Last = 2,
};

struct DriverParameters {
    std::wstring device_id;
    ConnectionType connection_type = ConnectionType::Direct;
    bool event_logging = false;
    std::optional<std::string> ip_address;
};

struct TestResult {
    bool success;
    std::wstring description;
};

// Every operation either yields its value (index 0) or the error (index 1).
template <typename T>
using Result = std::variant<T, DriverError>;

// Empty on success.
using MaybeError = std::optional<DriverError>;

// The word a packet kind is written as; every value but 0 and 2 is "regular".
const char* packet_kind_word(PacketKind kind);

}  // namespace zentravik
