#pragma once

#include "addin/NativeApi.h"

#include <initializer_list>
#include <vector>

namespace zentravik::testing {

// A run of the host's 16-bit string units from their numbers, e.g. host_units({0x61, 0}).
inline std::vector<WCHAR_T> host_units(std::initializer_list<unsigned> values)
{
    std::vector<WCHAR_T> out;
    for (unsigned v : values) out.push_back(static_cast<WCHAR_T>(v));
    return out;
}

}  // namespace zentravik::testing
