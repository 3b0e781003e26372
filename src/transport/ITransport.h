#pragma once

#include "zentravik/DriverTypes.h"

#include <string>

namespace zentravik::transport {

// The road from the driver session to the app. Identifiers arrive as the session holds them;
// each implementation normalises them and refuses an invalid one with code 18.
class ITransport {
public:
    virtual ~ITransport() = default;

    virtual MaybeError connect(std::wstring const& device_id) = 0;
    // Always succeeds; afterwards is_connected() is false.
    virtual MaybeError disconnect() = 0;
    virtual bool is_connected() const = 0;
    // Works with or without an earlier connect; a returned result always has success true.
    virtual Result<TestResult> test(std::wstring const& device_id) = 0;
    // Refused with code 502 when not connected.
    virtual MaybeError upload(std::wstring const& xml, PacketKind kind) = 0;
    virtual Result<std::wstring> download(std::wstring const& device_id) = 0;
    virtual MaybeError clear(std::wstring const& device_id) = 0;
};

}  // namespace zentravik::transport
