/*
 * Scans the text once from left to right and looks up what stands between two percent signs in the
 * environment.
 */
#include "platform/windows/ExpandEnvironment.h"

#include <cstddef>
#include <cstdlib>

namespace zentravik::platform {

std::string expand_environment_variables(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t close = text[pos] == '%' ? text.find('%', pos + 1) : std::string_view::npos;
        // A lone '%' is copied like any other character, so "50%" stays "50%".
        if (close == std::string_view::npos) {
            result.push_back(text[pos]);
            ++pos;
            continue;
        }
        const std::string name(text.substr(pos + 1, close - pos - 1));
        // The empty name in "%%" skips the lookup and keeps both signs.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            result.append(value);
        } else {
            result.append(text.substr(pos, close - pos + 1));
        }
        pos = close + 1;
    }
    return result;
}

}  // namespace zentravik::platform
