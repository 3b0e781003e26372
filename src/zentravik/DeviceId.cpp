/*
 * Checks device identifiers and brings typed ones into a single spelling. Normalizing decodes the
 * UTF-8 text one code point at a time, maps each to an ASCII byte, and only then applies the same
 * format check that callers can use alone. Upper-casing comes last, on text already known to be
 * valid.
 */
#include "zentravik/DeviceId.h"

#include "infra/TextConversion.h"

#include <cstddef>
#include <cstdint>

namespace zentravik {

namespace {

constexpr std::size_t kDeviceIdLength = 9;
constexpr std::size_t kHyphenPosition = 4;

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The byte a code point stands for in an identifier: hexadecimal digits, the hyphen and the
// Cyrillic letters that look like A, B, E and C; zero for anything else.
char identifier_byte(std::uint32_t code_point)
{
    if (code_point == '-') return '-';
    if (code_point < 0x80 && is_hex_digit(static_cast<char>(code_point))) {
        return static_cast<char>(code_point);
    }
    // Both cases of a Cyrillic letter give the capital Latin one, while ASCII digits above keep
    // their case until the end.
    switch (code_point) {
    case 0x0410: case 0x0430: return 'A';
    case 0x0412: case 0x0432: return 'B';
    case 0x0415: case 0x0435: return 'E';
    case 0x0421: case 0x0441: return 'C';
    default: return '\0';
    }
}

char to_upper_ascii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool is_valid_device_id(std::string_view text)
{
    if (text.size() != kDeviceIdLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = i == kHyphenPosition ? text[i] == '-' : is_hex_digit(text[i]);
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> normalize_device_id(std::string_view utf8)
{
    std::string collected;
    collected.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto code_point = infra::read_utf8_code_point(utf8, pos);
        if (!code_point) return std::nullopt;
        const char byte = identifier_byte(code_point->value);
        if (byte == '\0') return std::nullopt;
        collected.push_back(byte);
        pos += code_point->length;
    }
    // The length is checked after mapping because a Cyrillic letter takes two bytes in UTF-8:
    // "аb12-cd34" with a Cyrillic first letter is 10 bytes, becomes 9 here and ends as
    // "AB12-CD34".
    if (!is_valid_device_id(collected)) return std::nullopt;
    for (char& c : collected) c = to_upper_ascii(c);
    return collected;
}

}  // namespace zentravik
