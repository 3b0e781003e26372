#pragma once

#include <string>
#include <string_view>

namespace zentravik::platform {

// Replaces each %NAME% by the value of the environment variable NAME (the C run time's narrow
// lookup); an unset NAME keeps its %NAME% text. Values are not expanded again.
std::string expand_environment_variables(std::string_view text);

}  // namespace zentravik::platform
