#pragma once

#include "core/ParameterStore.h"
#include "transport/ITransport.h"
#include "zentravik/DriverTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentravik::core {

// The six equipment operations over the current transport. Each writes a start and an outcome
// record and keeps the last error; no exception leaves an operation.
class DriverSession {
public:
    explicit DriverSession(ParameterStore& store);

    // Releases the previous transport without disconnecting it.
    void set_transport(std::shared_ptr<transport::ITransport> transport);
    // Null when no error is stored.
    const DriverError* last_error() const;
    // Stores the error and writes it under "Driver error".
    void set_last_error(DriverError error);
    void clear_last_error();

    MaybeError open();
    Result<TestResult> device_test();
    MaybeError upload_table(const std::wstring& table, PacketKind kind);
    Result<std::wstring> download_table();
    MaybeError clear_table();
    MaybeError close();
    // Makes sure a table operation has an identifier and a connected transport.
    MaybeError ensure_transport_ready();
    void reset_for_tests();

private:
    // Runs an operation so that no exception leaves it; one that escapes becomes a failure
    // recorded under the operation's failure context.
    template <typename Body>
    auto guarded(std::string_view failure_context, Body body) -> decltype(body());
    MaybeError create_configured_transport();
    MaybeError prepare_transport();
    DriverError record_failure(DriverError error, std::string_view context);
    void record_success(std::string_view record);

    ParameterStore& store_;
    std::shared_ptr<transport::ITransport> transport_;
    std::optional<DriverError> last_error_;
};

}  // namespace zentravik::core
