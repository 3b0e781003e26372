#pragma once

#include "addin/NativeApi.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentravik::addin {

// Moves the add-in's values in and out of host variants. Strings handed to the host are
// blocks of its memory manager. Nothing here throws; failures are the results below.
struct VariantBridge {
    IMemoryManager* memory_manager = nullptr;  // not owned; set by setMemManager

    // False for a null variant or without a memory manager (the variant is then untouched),
    // and after a refused allocation (the variant is then empty).
    bool set_wstring(_tVariant* variant, std::wstring_view text) const;
    // False only for a null variant; a string the variant held is not released.
    bool set_bool(_tVariant* variant, bool value) const;
    bool set_ui4(_tVariant* variant, std::uint32_t value) const;
    bool set_ui1(_tVariant* variant, std::uint8_t value) const;

    // The text of a wide or narrow string variant, up to its first zero unit; no value for any
    // other variant.
    std::optional<std::wstring> wstring(const _tVariant* variant) const;
    // That text in UTF-8, each unit encoded by itself (a surrogate half takes three bytes).
    std::optional<std::string> utf8_string(const _tVariant* variant) const;
};

}  // namespace zentravik::addin
