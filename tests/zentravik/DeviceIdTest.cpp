/*
 * Tests two functions for a device identifier of four hexadecimal digits, a hyphen and four more.
 * Normalising turns small letters into capitals and four Cyrillic look-alikes into Latin letters,
 * or gives nothing. The validity check accepts Latin letters of either case but no Cyrillic ones,
 * and only answers yes or no.
 */
#include "zentravik/DeviceId.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zentravik::is_valid_device_id;
using zentravik::normalize_device_id;

TEST(NormalizeDeviceId, YieldsTheUpperCaseAsciiForm)
{
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // A Cyrillic letter takes two bytes, so the 13 bytes of "cyrillic capitals" shrink to 9, with
    // D0 90 becoming A and D0 92 becoming B. The literals are split before 34 because a hex escape
    // would otherwise swallow the digits after it.
    const Case cases[] = {
        {"mixed case", "12ab-CD34", "12AB-CD34"},
        {"digits only", "0000-0000", "0000-0000"},
        {"all letters", "abcd-efAB", "ABCD-EFAB"},
        // А В С Е as Cyrillic capitals.
        {"cyrillic capitals", "12\xD0\x90\xD0\x92-\xD0\xA1\xD0\x95" "34", "12AB-CE34"},
        // а в с е as Cyrillic small letters.
        {"cyrillic small letters", "12\xD0\xB0\xD0\xB2-\xD1\x81\xD0\xB5" "34", "12AB-CE34"},
        {"cyrillic mixed with latin", "\xD0\x90" "bc\xD0\xB5-1234", "ABCE-1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_device_id(c.input), std::optional<std::string>(c.expected));
    }
}

TEST(NormalizeDeviceId, RejectsEveryOtherText)
{
    struct Case {
        const char* name;
        std::string input;
    };
    // Several inputs are nine bytes long, so a length check alone would let them through; 12AB, D0
    // 90, CD3 is nine bytes but eight characters. The embedded NUL needs its explicit length, as
    // the text would otherwise end after eight bytes.
    const Case cases[] = {
        {"empty", ""},
        {"eight characters", "12AB-CD3"},
        {"ten characters", "12AB-CD345"},
        {"no hyphen", "12ABCD34"},
        {"hyphen moved", "12A-BCD34"},
        {"underscore", "12AB_CD34"},
        {"en dash", "12AB\xE2\x80\x93" "CD34"},
        {"non-hexadecimal letter", "12AG-CD34"},
        {"leading blank", " 12AB-CD34"},
        {"trailing blank", "12AB-CD34 "},
        {"trailing line feed", "12AB-CD34\n"},
        {"cyrillic De", "12\xD0\x94" "B-CD34"},
        {"cyrillic Ef", "12AB-\xD0\xA4" "D34"},
        {"cyrillic small de", "12\xD0\xB4" "B-CD34"},
        {"cyrillic Ka", "12AB-\xD0\x9A" "D34"},
        {"cut sequence at the end", "12AB-CD34\xD0"},
        {"cut sequence in the middle", "12AB-C\xD0"},
        {"stray continuation byte", "12AB-CD3\x90"},
        {"byte 0xFF", "12AB-CD3\xFF"},
        {"nine bytes with a cyrillic letter in the wrong place", "12AB\xD0\x90" "CD3"},
        {"embedded NUL", std::string("12AB-CD3\0", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_device_id(c.input), std::nullopt);
    }
}

TEST(IsValidDeviceId, AcceptsOnlyNineAsciiBytesOfTheShape)
{
    struct Case {
        const char* name;
        std::string input;
        bool expected;
    };
    // With D0 90 counted as two bytes, the nine-byte Cyrillic case has its hyphen in the right
    // place, so only a check of the digits themselves can refuse it.
    const Case cases[] = {
        {"upper case", "12AB-CD34", true},
        {"lower case", "12ab-cd34", true},
        {"digits", "0123-4567", true},
        {"cyrillic letter", "12\xD0\x90\xD0\x92-CD34", false},
        {"cyrillic letter keeping nine bytes", "12\xD0\x90-CD34", false},
        {"non-hexadecimal", "12AB-CDX4", false},
        {"hyphen elsewhere", "12ABC-D34", false},
        {"no hyphen, nine characters", "12ABCCD34", false},
        {"short", "12AB-CD3", false},
        {"long", "12AB-CD345", false},
        {"empty", "", false},
        {"blank", "12AB-CD3 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_device_id(c.input), c.expected);
    }
}

}  // namespace
