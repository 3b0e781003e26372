/*
 * Carries out the add-in's method calls: call_method picks the method by number, checks that
 * enough parameters came where they are needed, and mostly hands them to a helper. The helpers
 * read arguments through the variant bridge, act on the shared facade and its session, and write
 * results back into the parameter array. A null ret marks the procedure form; finish and
 * report_quietly differ in what that form returns after a driver failure. The table methods store
 * their device ID argument before calling the session.
 */
#include "addin/MethodDispatcher.h"

#include "addin/AddInNative.h"
#include "addin/Descriptions.h"
#include "addin/EquipmentDriverFacade.h"
#include "infra/Locale.h"
#include "infra/Logging.h"
#include "infra/TextConversion.h"

#include <cstdint>
#include <utility>
#include <variant>

namespace zentravik::addin {

namespace {

constexpr std::uint32_t kInterfaceRevision = 4007;
constexpr infra::MessageId kUnreadableXmlMessage{36};

// Reads the connection XML argument or records why it could not: the error-level record
// names the argument's type, and the last error is code 18.
std::optional<std::string> read_connection_xml(EquipmentDriverFacade& driver, const VariantBridge& bridge,
                                               const tVariant* variant, const char* method)
{
    std::optional<std::string> xml = variant_to_connection_xml(bridge, variant);
    if (xml) return xml;
    infra::log_lazily(infra::kLogError, [&] {
        return std::string(method) + ": failed to read connection XML, variant=" + describe_variant(variant);
    });
    driver.set_last_error(
        DriverError{DriverErrorCode::InvalidParameter, infra::Locale::get(kUnreadableXmlMessage)});
    return std::nullopt;
}

// The function form carries the outcome in ret and succeeds once ret is written; the
// procedure form reports the outcome itself.
bool finish(const VariantBridge& bridge, tVariant* ret, bool outcome)
{
    if (ret == nullptr) return outcome;
    bridge.set_bool(ret, outcome);
    return true;
}

// A driver failure that the procedure form does not report: the call itself was carried out.
bool report_quietly(const VariantBridge& bridge, tVariant* ret, const MaybeError& error)
{
    if (ret == nullptr) return true;
    bridge.set_bool(ret, !error);
    return true;
}

bool connect_equipment(EquipmentDriverFacade& driver, const VariantBridge& bridge, tVariant* ret,
                       tVariant* params)
{
    std::optional<std::string> xml = read_connection_xml(driver, bridge, &params[2], "ConnectEquipment");
    // Runs read, apply, transport and open in that order and stops at the first failure, so a
    // rejected XML leaves the current transport in use. The last two return an error, not a flag:
    // empty means success, hence the negations.
    bool connected = xml && driver.apply_connection_xml(*xml) && !driver.reset_transport() &&
                     !driver.session.open();
    if (connected) {
        // Takes the ID from the store, not from the XML, which may have lacked one and relied on
        // the stored ID.
        if (!bridge.set_wstring(&params[0], driver.store.parameters().device_id)) return false;
    }
    return finish(bridge, ret, connected);
}

bool equipment_test(EquipmentDriverFacade& driver, const VariantBridge& bridge, tVariant* ret,
                    tVariant* params)
{
    std::optional<std::string> xml = read_connection_xml(driver, bridge, &params[1], "EquipmentTest");
    bool passed = false;
    // An unreadable or rejected XML skips the test: passed stays false and the two output texts
    // are not written.
    if (xml && driver.apply_connection_xml(*xml)) {
        // A transport that cannot be made fails the test as any of its steps does, with its reason.
        MaybeError unmade = driver.reset_transport();
        // The error is wrapped in the result type so that a transport failure and a failed test
        // step share the branch below; device_test runs only once the new transport is in place.
        Result<TestResult> result = unmade ? Result<TestResult>(std::move(*unmade)) : driver.session.device_test();
        if (const auto* test = std::get_if<TestResult>(&result)) {
            bridge.set_wstring(&params[2], test->description);
            passed = test->success;
        } else {
            bridge.set_wstring(&params[2], std::get<DriverError>(result).message);
        }
        bridge.set_wstring(&params[3], std::wstring_view());
    }
    if (ret != nullptr) bridge.set_bool(ret, passed);
    // The procedure form has no way to hand back the test's outcome.
    return ret != nullptr;
}

bool get_last_error(EquipmentDriverFacade& driver, const VariantBridge& bridge, tVariant* ret,
                    tVariant* params)
{
    const DriverError* error = driver.last_error();
    std::uint32_t code = 0;
    std::wstring text;
    // With no error the text is empty and the code 0. An error without a message, such as the bare
    // ConnectFailed that error_from_exception returns when its text cannot be built, gets the
    // registry's description instead. Reading the error here does not clear it.
    if (error != nullptr && error->code != DriverErrorCode::None) {
        code = static_cast<std::uint32_t>(error->code);
        text = error->message.empty() ? infra::ErrorRegistry::description(error->code) : error->message;
    }
    if (!bridge.set_wstring(&params[0], text)) return false;
    if (ret != nullptr) bridge.set_ui4(ret, code);
    return true;
}

bool upload_table(EquipmentDriverFacade& driver, const VariantBridge& bridge, tVariant* ret,
                  tVariant* params)
{
    // Stored before the table and packet are checked, so a new ID stays in the store even when the
    // call is then refused.
    apply_device_id_param(driver, bridge.wstring(&params[0]));
    const std::optional<std::wstring> table = bridge.wstring(&params[1]);
    const std::optional<std::wstring> packet = bridge.wstring(&params[2]);
    if (!table || !packet) {
        infra::log_lazily(infra::kLogError, [&] {
            return "UploadTable: invalid params, table=" + describe_variant(&params[1]) +
                   ", pack=" + describe_variant(&params[2]);
        });
        return finish(bridge, ret, false);
    }
    // Both texts were there: the procedure form reports the call as carried out.
    return report_quietly(bridge, ret, driver.session.upload_table(*table, parse_packet_kind(*packet)));
}

bool download_table(EquipmentDriverFacade& driver, const VariantBridge& bridge, tVariant* ret,
                    tVariant* params)
{
    apply_device_id_param(driver, bridge.wstring(&params[0]));
    Result<std::wstring> result = driver.session.download_table();
    const auto* table = std::get_if<std::wstring>(&result);
    if (table != nullptr && !bridge.set_wstring(&params[1], *table)) return false;
    // Unlike upload_table, the procedure form returns false when the download fails, since finish
    // passes the outcome on. The table parameter is written only after a successful download.
    return finish(bridge, ret, table != nullptr);
}

// Writes one description into its out-parameter; true with ret once it is written.
bool write_description(const VariantBridge& bridge, tVariant* ret, tVariant* out, std::wstring_view xml)
{
    if (!bridge.set_wstring(out, xml)) return false;
    return finish(bridge, ret, true);
}

}  // namespace

std::optional<std::string> variant_to_connection_xml(const VariantBridge& bridge, const tVariant* variant)
{
    return bridge.utf8_string(variant);
}

std::string describe_variant(const tVariant* variant)
{
    if (variant == nullptr) return "null";
    switch (variant->vt) {
    case VariantType::Empty: return "EMPTY";
    case VariantType::NarrowString: return "PSTR";
    // Gives the length and not the text: a wstrLen of 120 is logged as PWSTR(len=120).
    case VariantType::WideString: return "PWSTR(len=" + std::to_string(variant->wstrVal.wstrLen) + ")";
    case VariantType::Blob: return "BLOB";
    default: return "VT=" + std::to_string(static_cast<std::uint16_t>(variant->vt));
    }
}

void apply_device_id_param(EquipmentDriverFacade& facade, const std::optional<std::wstring>& identifier)
{
    // An absent or empty ID keeps the stored one, so a caller can leave it out and go on with the
    // device already set.
    if (!identifier || identifier->empty()) return;
    facade.store.set_device_id(*identifier);
    infra::log_lazily(infra::kLogDebug,
                      [&] { return "DeviceID from method parameter: " + infra::wide_to_utf8(*identifier); });
}

}  // namespace zentravik::addin

bool CAddInNative::call_method(long method, tVariant* ret, tVariant* params, long count)
{
    using namespace zentravik::addin;
    EquipmentDriverFacade& driver = facade();
    const VariantBridge& bridge = bridge_;
    // The parameter counts of the method table; methods 0, 7 and 9 look at no parameter.
    const auto has = [&](long needed) { return params != nullptr && count >= needed; };

    switch (method) {
    case GetInterfaceRevision:
        // The revision has no out-parameter, so without ret there is nowhere to put it and the
        // call fails.
        if (ret == nullptr) return false;
        bridge.set_ui4(ret, kInterfaceRevision);
        return true;
    case GetDescription:
        // The parameter check stands first: && stops there when it fails, so a null or too short
        // array is not touched. The later cases that use has rely on the same order.
        return has(1) && write_description(bridge, ret, &params[0], driver_description_xml());
    case GetLastError: return has(1) && get_last_error(driver, bridge, ret, params);
    case EquipmentParameters:
        return has(2) && write_description(bridge, ret, &params[1], equipment_parameters_xml());
    case ConnectEquipment: return has(3) && connect_equipment(driver, bridge, ret, params);
    // The session is closed only if at least one parameter came, although its value is not read.
    case DisconnectEquipment: return has(1) && report_quietly(bridge, ret, driver.session.close());
    case EquipmentTest: return has(4) && equipment_test(driver, bridge, ret, params);
    case SetApplicationInformation: return finish(bridge, ret, true);
    case GetAdditionalActions:
        return has(1) && write_description(bridge, ret, &params[0], additional_actions_xml());
    case DoAdditionalAction: return true;
    case UploadTable: return has(3) && upload_table(driver, bridge, ret, params);
    case DownloadTable: return has(2) && download_table(driver, bridge, ret, params);
    case ClearTable:
        if (!has(1)) return false;
        apply_device_id_param(driver, bridge.wstring(&params[0]));
        return report_quietly(bridge, ret, driver.session.clear_table());
    // Catches numbers outside the table, for instance -1 or MethodCount, which is 13.
    default: return false;
    }
}
