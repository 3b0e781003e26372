/*
 * Copies zero-terminated or counted text between 16-bit host units and wchar_t. Both converters
 * work out the length when given 0 and then share one copying template, which allocates the
 * destination when it is null. The wrapper class holds the resulting arrays for its lifetime and
 * frees them in its destructor.
 */
#include "addin/StringHelpers.h"

#include <cwchar>
#include <new>

namespace {

// `length` units, at least 1. The cast keeps the low 16 bits of a unit going to the host and
// zero-extends a unit coming from it.
template <typename To, typename From>
std::uint32_t copy_units(To** dest, const From* source, std::uint32_t length)
{
    if (dest == nullptr) return 0;
    if (*dest == nullptr) {
        *dest = new (std::nothrow) To[length];
        if (*dest == nullptr) return 0;
    }
    for (std::uint32_t i = 0; i < length; ++i) (*dest)[i] = static_cast<To>(source[i]);
    return length;
}

}  // namespace

std::uint32_t convToShortWchar(WCHAR_T** dest, const wchar_t* source, std::uint32_t length)
{
    if (source == nullptr) return 0;
    if (length == 0) {
        const std::size_t units = std::wcslen(source);
        // Adding the terminator to UINT32_MAX would wrap the length to 0, so such a text is
        // refused. For "abc" wcslen gives 3 and 4 units are copied.
        if (units >= UINT32_MAX) return 0;
        length = static_cast<std::uint32_t>(units) + 1;
    }
    return copy_units(dest, source, length);
}

std::uint32_t getLenShortWcharStr(const WCHAR_T* source)
{
    if (source == nullptr) return 0;
    // The count stops at UINT32_MAX even with no zero found; convFromShortWchar and wide_text in
    // VariantBridge.cpp take that value as too long.
    std::uint32_t length = 0;
    while (length < UINT32_MAX && source[length] != 0) ++length;
    return length;
}

std::uint32_t convFromShortWchar(wchar_t** dest, const WCHAR_T* source, std::uint32_t length)
{
    if (source == nullptr) return 0;
    if (length == 0) {
        const std::uint32_t units = getLenShortWcharStr(source);
        if (units == UINT32_MAX) return 0;
        length = units + 1;
    }
    return copy_units(dest, source, length);
}

WcharWrapper::WcharWrapper(const wchar_t* source)
{
    if (source == nullptr) return;
    const std::size_t length = std::wcslen(source);
    // The trailing () zeroes the array, so the terminator is in place although only length units
    // are copied.
    m_str_wchar = new (std::nothrow) wchar_t[length + 1]();
    if (m_str_wchar == nullptr) return;
    std::wmemcpy(m_str_wchar, source, length);
#if defined(__APPLE__)
    convToShortWchar(&m_str_WCHAR, source, static_cast<std::uint32_t>(length + 1));
#endif
}

#if defined(__APPLE__)
WcharWrapper::WcharWrapper(const WCHAR_T* source)
{
    if (source == nullptr) return;
    const std::uint32_t length = getLenShortWcharStr(source);
    m_str_WCHAR = new (std::nothrow) WCHAR_T[length + 1]();
    if (m_str_WCHAR == nullptr) return;
    for (std::uint32_t i = 0; i < length; ++i) m_str_WCHAR[i] = source[i];
    convFromShortWchar(&m_str_wchar, source);
}
#endif

WcharWrapper::~WcharWrapper()
{
#if defined(__APPLE__)
    delete[] m_str_WCHAR;
    m_str_WCHAR = nullptr;
#endif
    delete[] m_str_wchar;
    m_str_wchar = nullptr;
}
