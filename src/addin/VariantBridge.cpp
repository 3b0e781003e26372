/*
 * Turns C++ values into host variants and string variants back into C++ text. Writing a string
 * takes a measuring pass, a block from the host's memory manager and a writing pass; scalars go
 * straight into the variant through one shared template. Reading decodes a wide or narrow string
 * to std::wstring first, and the UTF-8 form is built from that. The memory manager must be set
 * before a string can be written, while reading and scalars do without it.
 */
#include "addin/VariantBridge.h"

#include "addin/StringHelpers.h"

#include <climits>
#include <cstring>
#include <new>

namespace zentravik::addin {

namespace {

// Overwrites pointers without releasing what they refer to, so a string block has to be freed
// before this.
void clear(_tVariant* variant)
{
    std::memset(static_cast<void*>(variant), 0, sizeof(_tVariant));
}

// Units of the text's UTF-16 form: a wide unit above U+FFFF (only with a 4-byte wchar_t) takes
// a surrogate pair.
std::size_t utf16_length(std::wstring_view text)
{
    std::size_t units = 0;
    for (wchar_t c : text) {
        const auto value = static_cast<std::uint32_t>(c);
        units += value >= 0x10000u && value <= 0x10FFFFu ? 2 : 1;
    }
    return units;
}

// The range test must match utf16_length, or the block would be too small for what is written
// here. U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D from its upper bits and 0xDE00
// from its low ten. The block needs room for one more unit, the terminator.
void write_utf16(WCHAR_T* block, std::wstring_view text)
{
    for (wchar_t c : text) {
        const auto value = static_cast<std::uint32_t>(c);
        if (value >= 0x10000u && value <= 0x10FFFFu) {
            *block++ = static_cast<WCHAR_T>(0xD800u + ((value - 0x10000u) >> 10));
            *block++ = static_cast<WCHAR_T>(0xDC00u + ((value - 0x10000u) & 0x3FFu));
        } else {
            *block++ = static_cast<WCHAR_T>(value);
        }
    }
    *block = 0;
}

// Each unit zero-extended, as convFromShortWchar gives them, straight into the string: a
// temporary array would hold the whole text once more.
std::optional<std::wstring> wide_text(const WCHAR_T* units)
{
    const std::uint32_t length = getLenShortWcharStr(units);
    if (length == UINT32_MAX) return std::nullopt;
    try {
        return std::wstring(units, units + length);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::wstring> narrow_text(const char* bytes)
{
    // Bytes are read as signed: 0x80..0xFF become -128..-1 with a 4-byte wchar_t and
    // 0xFF80..0xFFFF with the 2-byte one.
    try {
        std::wstring text;
        text.reserve(std::strlen(bytes));
        for (const char* p = bytes; *p != 0; ++p) {
            text.push_back(static_cast<wchar_t>(static_cast<signed char>(*p)));
        }
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Units come from wide_text or narrow_text. A negative one, a narrow byte from 0x80 up with a
// 4-byte wchar_t, takes the first branch and gets its byte back: 0xE9 became -23, and -23 & 0xFF
// is 0xE9. The others fit in 16 bits, so three bytes are enough: 0x20AC gives E2 82 AC.
void append_utf8(std::string& out, std::int32_t unit)
{
    if (unit < 0x80) {
        out.push_back(static_cast<char>(unit & 0xFF));
    } else if (unit < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | ((unit >> 12) & 0x0F)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
}

// Scalars need no memory manager and release nothing the variant held.
template <typename Store>
bool set_scalar(_tVariant* variant, VariantType type, Store store)
{
    if (variant == nullptr) return false;
    // Clearing comes before the store, as it would wipe the value.
    clear(variant);
    store(*variant);
    variant->vt = type;
    return true;
}

}  // namespace

bool VariantBridge::set_wstring(_tVariant* variant, std::wstring_view text) const
{
    if (variant == nullptr || memory_manager == nullptr) return false;
    // The old tag is read here, so the variant must be initialised before the call. Its block is
    // freed before text is read, so text must not point into it.
    if (variant->vt == VariantType::WideString && variant->wstrVal.pwstrVal != nullptr) {
        void* old_block = variant->wstrVal.pwstrVal;
        memory_manager->FreeMemory(&old_block);
    }
    clear(variant);

    const std::size_t units = utf16_length(text);
    // The length travels as 32 bits and the byte count as the host's unsigned long.
    if (units >= UINT32_MAX || units >= ULONG_MAX / sizeof(WCHAR_T) - 1) return false;
    void* block = nullptr;
    const auto bytes = static_cast<unsigned long>((units + 1) * sizeof(WCHAR_T));
    if (!memory_manager->AllocMemory(&block, bytes) || block == nullptr) return false;

    auto* target = static_cast<WCHAR_T*>(block);
    write_utf16(target, text);
    variant->wstrVal.pwstrVal = target;
    variant->wstrVal.wstrLen = static_cast<std::uint32_t>(units);
    variant->vt = VariantType::WideString;
    return true;
}

bool VariantBridge::set_bool(_tVariant* variant, bool value) const
{
    return set_scalar(variant, VariantType::Bool, [value](_tVariant& v) { v.bVal = value; });
}

bool VariantBridge::set_ui4(_tVariant* variant, std::uint32_t value) const
{
    return set_scalar(variant, VariantType::UInt32, [value](_tVariant& v) { v.ulVal = value; });
}

bool VariantBridge::set_ui1(_tVariant* variant, std::uint8_t value) const
{
    return set_scalar(variant, VariantType::UInt8, [value](_tVariant& v) { v.ui8Val = value; });
}

std::optional<std::wstring> VariantBridge::wstring(const _tVariant* variant) const
{
    if (variant == nullptr) return std::nullopt;
    if (variant->vt == VariantType::WideString && variant->wstrVal.pwstrVal != nullptr) {
        return wide_text(variant->wstrVal.pwstrVal);
    }
    if (variant->vt == VariantType::NarrowString && variant->strVal.pstrVal != nullptr) {
        return narrow_text(variant->strVal.pstrVal);
    }
    return std::nullopt;
}

std::optional<std::string> VariantBridge::utf8_string(const _tVariant* variant) const
{
    const std::optional<std::wstring> text = wstring(variant);
    if (!text) return std::nullopt;
    try {
        std::string out;
        // Enough for pure ASCII; longer encodings make the string grow.
        out.reserve(text->size());
        for (wchar_t c : *text) append_utf8(out, static_cast<std::int32_t>(c));
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace zentravik::addin
