#pragma once

#include "core/DriverSession.h"
#include "core/ParameterStore.h"
#include "zentravik/DriverTypes.h"

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace zentravik::transport::cloud {
class IHttpClient;
}

namespace zentravik::addin {

// The one process-wide driver: the stored parameters, the session over them, and the HTTP
// client that tests put in place of the cloud service's.
class EquipmentDriverFacade {
public:
    EquipmentDriverFacade();
    EquipmentDriverFacade(const EquipmentDriverFacade&) = delete;
    EquipmentDriverFacade& operator=(const EquipmentDriverFacade&) = delete;

    // The connection-parameter XML as UTF-8; true when parameters are in force afterwards.
    bool apply_connection_xml(std::string_view xml);
    // Gives the session a new transport of the configured kind. A transport that cannot be
    // built leaves the previous one in place and is reported (also as the last error).
    MaybeError reset_transport();
    void set_last_error(DriverError error);
    const DriverError* last_error() const;
    void clear_last_error();

    void set_test_http_client(std::shared_ptr<transport::cloud::IHttpClient> client);
    void reset_for_tests();

    core::ParameterStore store;
    core::DriverSession session;
    std::shared_ptr<transport::cloud::IHttpClient> test_http_client;
};

EquipmentDriverFacade& facade();

// The driver failure that an exception escaping the driver's code stands for: code 500 with
// the connect-failure text and the exception's own text.
DriverError error_from_exception(std::exception_ptr exception);

// Exactly "first" and "last" name their kinds; every other text is a regular packet.
PacketKind parse_packet_kind(std::wstring_view packet);

}  // namespace zentravik::addin
