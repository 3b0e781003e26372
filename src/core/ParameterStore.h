#pragma once

#include "zentravik/DriverTypes.h"

#include <optional>
#include <string>

namespace zentravik::core {

// The current connection parameters, stored exactly as given: nothing is validated here.
class ParameterStore {
public:
    void set_device_id(std::wstring device_id);
    void set_connection_type(ConnectionType connection_type);
    void set_event_logging(bool event_logging);
    // An empty optional clears the address.
    void set_ip_address(std::optional<std::string> ip_address);
    const DriverParameters& parameters() const;
    void reset_for_tests();

private:
    DriverParameters parameters_;
};

}  // namespace zentravik::core
