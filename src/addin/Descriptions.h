#pragma once

#include <string_view>

namespace zentravik::addin {

// The XML texts 1C asks an equipment driver for. The two localised ones are built in the
// active language and kept until the language changes; a view stays valid until that text is
// rebuilt.
std::wstring_view driver_description_xml();
std::wstring_view equipment_parameters_xml();
std::wstring_view additional_actions_xml();

}  // namespace zentravik::addin
