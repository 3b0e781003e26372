/*
 * Keeps one DriverParameters value that the setters overwrite a field at a time and parameters()
 * hands out by reference, so a caller that holds the reference sees later changes, including the
 * return to defaults in reset_for_tests().
 */
#include "core/ParameterStore.h"

#include <utility>

namespace zentravik::core {

void ParameterStore::set_device_id(std::wstring device_id)
{
    parameters_.device_id = std::move(device_id);
}

void ParameterStore::set_connection_type(ConnectionType connection_type)
{
    parameters_.connection_type = connection_type;
}

void ParameterStore::set_event_logging(bool event_logging)
{
    parameters_.event_logging = event_logging;
}

void ParameterStore::set_ip_address(std::optional<std::string> ip_address)
{
    parameters_.ip_address = std::move(ip_address);
}

const DriverParameters& ParameterStore::parameters() const
{
    return parameters_;
}

void ParameterStore::reset_for_tests()
{
    parameters_ = DriverParameters{};
}

}  // namespace zentravik::core
