#pragma once

// The 1C string helpers: text between the host's 16-bit units and wchar_t. They sit at global
// scope, as add-ins conventionally have them. A refused array allocation gives the result 0
// and leaves the destination null.

#include "addin/NativeApi.h"

#include <cstdint>

// Copies `length` units (0: up to and including the terminator), each cut to 16 bits. A null
// *dest gets a new array (array delete releases it); a non-null one must have room.
std::uint32_t convToShortWchar(WCHAR_T** dest, const wchar_t* source, std::uint32_t length = 0);

// Units before the first zero unit.
std::uint32_t getLenShortWcharStr(const WCHAR_T* source);

// The same in the other direction; each unit is zero-extended.
std::uint32_t convFromShortWchar(wchar_t** dest, const WCHAR_T* source, std::uint32_t length = 0);

// Owns a zero-terminated wide copy of a text (and, on macOS, a UTF-16 copy as well).
class WcharWrapper {
public:
    explicit WcharWrapper(const wchar_t* source);
#if defined(__APPLE__)
    explicit WcharWrapper(const WCHAR_T* source);
#endif
    ~WcharWrapper();
    WcharWrapper(const WcharWrapper&) = delete;
    WcharWrapper& operator=(const WcharWrapper&) = delete;

    const wchar_t* wide() const { return m_str_wchar; }
#if defined(__APPLE__)
    const WCHAR_T* utf16() const { return m_str_WCHAR; }
#endif

private:
#if defined(__APPLE__)
    WCHAR_T* m_str_WCHAR = nullptr;
#endif
    wchar_t* m_str_wchar = nullptr;
};
