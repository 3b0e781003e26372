/*
 * Declares the lookup of driver texts by message number or error code; the language is one static
 * setting shared by all callers, so neither class needs an instance.
 */
#pragma once

#include "zentravik/DriverTypes.h"

#include <string>
#include <string_view>

namespace zentravik::infra {

// Row number of the message table, 0 to 47; any other value reads row 5.
enum MessageId : int {};

struct MessageEntry {
    MessageId id;
    const wchar_t* russian;
    const wchar_t* english;
};

// The size is repeated at the definition, so both have to change together when a row is added.
extern const MessageEntry kMessages[48];

class Locale {
public:
    static void set_locale(std::wstring_view code);
    static void set_locale(std::u16string_view code);
    // 0 Russian, 1 English.
    static int active();
    static void reset_for_tests();

    static std::wstring get(MessageId id);
    static std::wstring format(MessageId id, std::wstring_view tail);
    static std::wstring format(MessageId id, const std::string& tail);
    static std::wstring description(DriverErrorCode code);
};

class ErrorRegistry {
public:
    static std::wstring description(DriverErrorCode code);
    static std::string narrow_description(DriverErrorCode code);
};

}  // namespace zentravik::infra
