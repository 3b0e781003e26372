#include "infra/TextConversion.h"

#include <algorithm>
#include <cstring>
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

wchar_t* put_wide(wchar_t* out, std::uint32_t value)
{
    if constexpr (kWideIsUtf16) {
        if (value <= 0xFFFF) {
            *out++ = static_cast<wchar_t>(value);
            return out;
        }
        if (value > 0x10FFFF) {
            *out++ = static_cast<wchar_t>(kReplacement);
            return out;
        }
        const std::uint32_t offset = value - 0x10000;
        *out++ = static_cast<wchar_t>(0xD800 + (offset >> 10));
        *out++ = static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
    } else {
        *out++ = static_cast<wchar_t>(value);
    }
    return out;
}

// Tables are mostly ASCII and two-byte letters: runs of ASCII go eight bytes at a time.
constexpr std::size_t kAsciiWord = 8;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

bool ascii_word_at(const char* at)
{
    std::uint64_t word = 0;
    std::memcpy(&word, at, kAsciiWord);
    return (word & kHighBits) == 0;
}

char* put_utf8(char* out, std::uint32_t value)
{
    if (value > 0x10FFFF) value = kReplacement;
    if (value <= 0x7F) {
        *out++ = static_cast<char>(value);
    } else if (value <= 0x7FF) {
        *out++ = static_cast<char>(0xC0 | (value >> 6));
        *out++ = static_cast<char>(0x80 | (value & 0x3F));
    } else if (value <= 0xFFFF) {
        *out++ = static_cast<char>(0xE0 | (value >> 12));
        *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (value & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (value >> 18));
        *out++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (value & 0x3F));
    }
    return out;
}

// The most bytes one unit can become: exact but for a surrogate pair (counted as two halves of
// three) and a negative unit (counted as three).
std::uint32_t utf8_bound(std::uint32_t unit)
{
    return std::uint32_t{1} + (unit > 0x7F) + (unit > 0x7FF) + (unit > 0xFFFF && unit <= 0x10FFFF);
}

// Tables are mostly ASCII: the count and the writer take the text a block at a time, in loops of
// a fixed length that the compiler turns into vector instructions.
constexpr std::size_t kBlock = 16;

// True when the block at `at` holds only ASCII (a negative unit, seen as unsigned, does not).
bool ascii_block(const wchar_t* at)
{
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < kBlock; ++k) bits |= static_cast<std::uint32_t>(at[k]);
    return bits <= 0x7F;
}

// Enough bytes for the text's UTF-8, so that it is allocated once and never grown.
std::size_t utf8_bound(std::wstring_view text)
{
    std::size_t bound = 0;
    std::size_t i = 0;
    for (; text.size() - i >= kBlock; i += kBlock) {
        if (ascii_block(text.data() + i)) {
            bound += kBlock;
            continue;
        }
        std::uint32_t block_bound = 0;
        for (std::size_t k = 0; k < kBlock; ++k) block_bound += utf8_bound(static_cast<std::uint32_t>(text[i + k]));
        bound += block_bound;
    }
    for (; i < text.size(); ++i) bound += utf8_bound(static_cast<std::uint32_t>(text[i]));
    return bound;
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

char to_lower_ascii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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
    // No byte gives more than one unit, a four-byte sequence at most two.
    std::wstring out(text.size(), L'\0');
    wchar_t* const begin = out.data();
    wchar_t* end = begin;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (text.size() - pos >= kAsciiWord && ascii_word_at(text.data() + pos)) {
            for (std::size_t k = 0; k < kAsciiWord; ++k) {
                end[k] = static_cast<wchar_t>(text[pos + k]);
            }
            end += kAsciiWord;
            pos += kAsciiWord;
        }
        if (pos == text.size()) break;
        const auto byte = static_cast<std::uint8_t>(text[pos]);
        if (byte < 0x80) {
            *end++ = static_cast<wchar_t>(byte);
            ++pos;
            continue;
        }
        // A two-byte lead takes the low six bits of the byte after it, whatever that byte is.
        if ((byte & 0xE0) == 0xC0 && text.size() - pos >= 2) {
            const auto next = static_cast<std::uint8_t>(text[pos + 1]);
            *end++ = static_cast<wchar_t>(((byte & 0x1Fu) << 6) | (next & 0x3Fu));
            pos += 2;
            continue;
        }
        const auto code_point = read_utf8_code_point(text, pos);
        if (!code_point) {
            *end++ = static_cast<wchar_t>(byte);
            ++pos;
            continue;
        }
        end = put_wide(end, code_point->value);
        pos += code_point->length;
    }
    out.resize(static_cast<std::size_t>(end - begin));
    return out;
}

std::string wide_to_utf8(std::wstring_view text)
{
    std::string out(utf8_bound(text), '\0');
    char* end = out.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= kBlock && ascii_block(text.data() + i)) {
            for (std::size_t k = 0; k < kBlock; ++k) end[k] = static_cast<char>(text[i + k]);
            end += kBlock;
            i += kBlock;
            continue;
        }
        // A block with other units goes unit by unit; a surrogate pair may end past it.
        const std::size_t block_end = std::min(size, i + kBlock);
        while (i < block_end) {
            const auto unit = static_cast<std::uint32_t>(text[i]);
            ++i;
            if (unit <= 0x7F) {
                *end++ = static_cast<char>(unit);
                continue;
            }
            // A narrow 1C string widened with sign extension: give its bytes back as they came.
            if (is_negative_unit(text[i - 1])) {
                *end++ = static_cast<char>(unit & 0xFF);
                continue;
            }
            if (unit <= 0x7FF) {
                end[0] = static_cast<char>(0xC0 | (unit >> 6));
                end[1] = static_cast<char>(0x80 | (unit & 0x3F));
                end += 2;
                continue;
            }
            if (is_high_surrogate(unit) && i < size) {
                const auto next = static_cast<std::uint32_t>(text[i]);
                if (is_low_surrogate(next)) {
                    end = put_utf8(end, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    ++i;
                    continue;
                }
            }
            if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
                end = put_utf8(end, kReplacement);
                continue;
            }
            end = put_utf8(end, unit);
        }
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    }
    return true;
}

}  // namespace zentravik::infra
