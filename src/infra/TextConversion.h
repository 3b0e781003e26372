#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentravik::infra {

// Lenient: a byte that does not start a complete sequence stands for itself (U+0080..U+00FF).
std::wstring utf8_to_wide(std::string_view text);

// Joins surrogate pairs and replaces lone surrogates and out-of-range units with U+FFFD.
// With a 4-byte wchar_t a negative unit is written as its low byte unchanged.
std::string wide_to_utf8(std::wstring_view text);

struct Utf8CodePoint {
    std::uint32_t value;
    std::size_t length;  // bytes taken, 1 to 4
};

// The code point whose lead byte is at `pos`, by the lead byte alone: the bytes after it are
// not checked, only their low six bits count. No value for a byte that is not ASCII or a lead
// byte, and for a lead byte whose sequence would run past the end of the text.
std::optional<Utf8CodePoint> read_utf8_code_point(std::string_view text, std::size_t pos);

// Equal but for the case of the ASCII letters; no other byte is folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace zentravik::infra
