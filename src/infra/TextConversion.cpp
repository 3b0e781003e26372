#include "infra/TextConversion.h"

#include <type_traits>

namespace zentravik::infra {

namespace {

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

constexpr std::uint32_t kReplacement = 0xFFFD;

std::size_t sequence_length(std::uint8_t lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

std::uint32_t lead_bits(std::uint8_t lead, std::size_t length)
{
    switch (length) {
    case 1: return lead;
    case 2: return lead & 0x1Fu;
    case 3: return lead & 0x0Fu;
    default: return lead & 0x07u;
    }
}

void append_wide(std::wstring& out, std::uint32_t value)
{
    if constexpr (kWideIsUtf16) {
        if (value <= 0xFFFF) {
            out.push_back(static_cast<wchar_t>(value));
            return;
        }
        if (value > 0x10FFFF) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            return;
        }
        const std::uint32_t offset = value - 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (offset >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (offset & 0x3FF)));
    } else {
        out.push_back(static_cast<wchar_t>(value));
    }
}

void append_byte(std::string& out, std::uint32_t byte)
{
    out.push_back(static_cast<char>(static_cast<unsigned char>(byte)));
}

void append_utf8(std::string& out, std::uint32_t value)
{
    if (value <= 0x7F) {
        append_byte(out, value);
    } else if (value <= 0x7FF) {
        append_byte(out, 0xC0 | (value >> 6));
        append_byte(out, 0x80 | (value & 0x3F));
    } else if (value <= 0xFFFF) {
        append_byte(out, 0xE0 | (value >> 12));
        append_byte(out, 0x80 | ((value >> 6) & 0x3F));
        append_byte(out, 0x80 | (value & 0x3F));
    } else if (value <= 0x10FFFF) {
        append_byte(out, 0xF0 | (value >> 18));
        append_byte(out, 0x80 | ((value >> 12) & 0x3F));
        append_byte(out, 0x80 | ((value >> 6) & 0x3F));
        append_byte(out, 0x80 | (value & 0x3F));
    } else {
        append_utf8(out, kReplacement);
    }
}

// Only a signed 4-byte unit can be negative; a template so that the test is not even compiled
// for the unsigned 2-byte unit.
template <typename Unit>
bool is_negative_unit(Unit unit)
{
    if constexpr (sizeof(Unit) == 4 && std::is_signed_v<Unit>) {
        return unit < 0;
    } else {
        return false;
    }
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<Utf8CodePoint> read_utf8_code_point(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    const std::size_t length = sequence_length(lead);
    if (length == 0 || length > text.size() - pos) return std::nullopt;

    std::uint32_t value = lead_bits(lead, length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<std::uint8_t>(text[pos + i]) & 0x3Fu);
    }
    return Utf8CodePoint{value, length};
}

std::wstring utf8_to_wide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto code_point = read_utf8_code_point(text, pos);
        if (!code_point) {
            append_wide(out, static_cast<std::uint8_t>(text[pos]));
            ++pos;
            continue;
        }
        append_wide(out, code_point->value);
        pos += code_point->length;
    }
    return out;
}

std::string wide_to_utf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A narrow 1C string widened with sign extension: give its bytes back as they came.
        if (is_negative_unit(text[i])) {
            append_byte(out, static_cast<std::uint32_t>(text[i]) & 0xFF);
            continue;
        }
        const auto unit = static_cast<std::uint32_t>(text[i]);
        if (is_high_surrogate(unit) && i + 1 < text.size()) {
            const auto next = static_cast<std::uint32_t>(text[i + 1]);
            if (is_low_surrogate(next)) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(out, kReplacement);
            continue;
        }
        append_utf8(out, unit);
    }
    return out;
}

}  // namespace zentravik::infra
