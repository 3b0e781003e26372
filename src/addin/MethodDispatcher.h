#pragma once

#include "addin/NativeApi.h"
#include "addin/VariantBridge.h"

#include <optional>
#include <string>

namespace zentravik::addin {

class EquipmentDriverFacade;

// The connection-parameter argument as UTF-8; no value when the variant holds no string.
std::optional<std::string> variant_to_connection_xml(const VariantBridge& bridge,
                                                     const tVariant* variant);
// A variant's type for log records: "null", "EMPTY", "PSTR", "PWSTR(len=N)", "BLOB" or "VT=N".
std::string describe_variant(const tVariant* variant);
// A non-empty identifier argument of a table method replaces the stored one as it stands.
void apply_device_id_param(EquipmentDriverFacade& facade, const std::optional<std::wstring>& identifier);

}  // namespace zentravik::addin
