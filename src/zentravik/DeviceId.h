#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentravik {

// Exactly "XXXX-XXXX" with ASCII hexadecimal digits of either case; nothing is trimmed.
bool is_valid_device_id(std::string_view text);

// The canonical upper-case ASCII form of a UTF-8 identifier, with the Cyrillic look-alikes
// of A, B, C and E accepted; no value when the text is not an identifier.
std::optional<std::string> normalize_device_id(std::string_view utf8);

}  // namespace zentravik
