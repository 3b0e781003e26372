#pragma once

#include <cstddef>
#include <string>

namespace zentravik::testing {

// Compact JSON values nested depth levels deep around the number 0: arrays ([[0]]), objects
// ({"a":{"a":0}}), or an array and an object in turn ([{"a":[0]}]).
std::string nested_arrays(std::size_t depth);
std::string nested_objects(std::size_t depth);
std::string nested_mixed(std::size_t depth);

}  // namespace zentravik::testing
