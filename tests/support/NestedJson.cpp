#include "support/NestedJson.h"

#include <string_view>

namespace zentravik::testing {

namespace {

struct Level {
    std::string_view open;
    std::string_view close;
};

constexpr Level kArray{"[", "]"};
constexpr Level kObject{R"({"a":)", "}"};

std::string nested(std::size_t depth, Level even, Level odd)
{
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) text += (level % 2 == 0 ? even : odd).open;
    text += '0';
    for (std::size_t level = depth; level-- > 0;) text += (level % 2 == 0 ? even : odd).close;
    return text;
}

}  // namespace

std::string nested_arrays(std::size_t depth)
{
    return nested(depth, kArray, kArray);
}

std::string nested_objects(std::size_t depth)
{
    return nested(depth, kObject, kObject);
}

std::string nested_mixed(std::size_t depth)
{
    return nested(depth, kArray, kObject);
}

}  // namespace zentravik::testing
