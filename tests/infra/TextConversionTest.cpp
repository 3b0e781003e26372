#include "infra/TextConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zentravik::infra::equal_ignoring_ascii_case;
using zentravik::infra::utf8_to_wide;
using zentravik::infra::wide_to_utf8;

// True where a wide unit is two bytes, so code points above U+FFFF need a surrogate pair.
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

// Values wider than the unit are cut by the cast: with two bytes 0x10FFFF would become 0xFFFF.
// Such values belong in cases limited to four-byte units.
std::wstring units(std::initializer_list<unsigned long> values)
{
    std::wstring text;
    for (unsigned long value : values) text.push_back(static_cast<wchar_t>(value));
    return text;
}

std::vector<unsigned long> code_units(const std::wstring& text)
{
    std::vector<unsigned long> result;
    for (wchar_t unit : text) {
        // Through the unsigned type of the same width, so a negative 4-byte unit stays visible.
        if constexpr (kUtf16) {
            result.push_back(static_cast<unsigned short>(unit));
        } else {
            result.push_back(static_cast<unsigned int>(unit));
        }
    }
    return result;
}

TEST(Utf8ToWide, DecodesEveryFormAndTakesStrayBytesAsThemselves)
{
    struct Case {
        const char* name;
        std::string input;
        std::vector<unsigned long> expected;
    };
    // A lead byte with too few bytes after it stands for itself. With enough bytes, the low bits
    // are joined without checks: C3 28 gives (0x03 << 6) | 0x28 = 0xE8, and C0 AF gives 0x2F. The
    // explicit length for "a\0b" keeps the part after the NUL.
    const Case cases[] = {
        {"empty", "", {}},
        {"ascii", "Ab1", {0x41, 0x62, 0x31}},
        {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
         {0x041F, 0x0440, 0x0438, 0x0432, 0x0435, 0x0442}},
        {"three-byte", "\xE2\x82\xAC", {0x20AC}},
        {"cut two-byte lead at the end", "\xC3", {0xC3}},
        {"cut three-byte lead at the end", "\xE2\x82", {0xE2, 0x82}},
        {"continuation bits not checked", "\xC3\x28", {0xE8}},
        {"lone continuation byte", "\x80", {0x80}},
        {"byte 0xFF", "\xFF", {0xFF}},
        {"byte 0xF8", "\xF8", {0xF8}},
        {"overlong slash accepted", "\xC0\xAF", {0x2F}},
        {"encoded surrogate accepted", "\xED\xA0\xBD", {0xD83D}},
        {"embedded NUL", std::string("a\0b", 3), {0x61, 0x00, 0x62}},
        {"cut lead then ascii", "\xE2\x41", {0xE2, 0x41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_units(utf8_to_wide(c.input)), c.expected);
    }
}

TEST(Utf8ToWide, AsciiWordsKeepEachOtherSequenceWhereverItFalls)
{
    // Runs of ASCII are taken eight bytes at a time: each other sequence is put at every
    // position of a run longer than two such words, around and across their edges.
    struct Case {
        const char* name;
        std::string piece;
        std::vector<unsigned long> expected;
        bool at_end_only;  // its meaning would change with a byte after it
    };
    const std::vector<unsigned long> astral =
        kUtf16 ? std::vector<unsigned long>{0xD83D, 0xDE00} : std::vector<unsigned long>{0x1F600};
    const Case cases[] = {
        {"two-byte", "\xD0\x9F", {0x041F}, false},
        {"continuation bits not checked", "\xC3\x28", {0xE8}, false},
        {"three-byte", "\xE2\x82\xAC", {0x20AC}, false},
        {"four-byte", "\xF0\x9F\x98\x80", astral, false},
        {"lone continuation byte", "\x80", {0x80}, false},
        {"byte 0xFF", "\xFF", {0xFF}, false},
        {"cut two-byte lead", "\xC3", {0xC3}, true},
        {"cut four-byte lead", "\xF0\x9F\x98", {0xF0, 0x9F, 0x98}, true},
    };
    const std::string ascii = "abcdefghijklmnopqrs";
    for (const Case& c : cases) {
        for (std::size_t pos = 0; pos <= ascii.size(); ++pos) {
            const std::string before = ascii.substr(0, pos);
            const std::string after = c.at_end_only ? std::string() : ascii.substr(pos);
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(pos));
            std::vector<unsigned long> expected(before.begin(), before.end());
            expected.insert(expected.end(), c.expected.begin(), c.expected.end());
            expected.insert(expected.end(), after.begin(), after.end());
            EXPECT_EQ(code_units(utf8_to_wide(before + c.piece + after)), expected);
        }
    }
}

TEST(Utf8ToWide, CodePointsAboveTheBasicPlaneFollowTheUnitWidth)
{
    struct Case {
        const char* name;
        std::string input;
        std::vector<unsigned long> utf16;
        std::vector<unsigned long> utf32;
    };
    // With two-byte units, U+1F600 minus 0x10000 is 0xF600. Its upper ten bits give 0xD800 + 0x3D
    // = 0xD83D and its lower ten give 0xDC00 + 0x200 = 0xDE00.
    const Case cases[] = {
        {"emoji", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, {0x1F600}},
        {"first supplementary", "\xF0\x90\x80\x80", {0xD800, 0xDC00}, {0x10000}},
        {"last code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, {0x10FFFF}},
        // Beyond Unicode: one unit with 4 bytes, U+FFFD with 2 bytes.
        {"above U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD}, {0x110000}},
        {"largest lead byte", "\xF7\xBF\xBF\xBF", {0xFFFD}, {0x1FFFFF}},
        {"cut four-byte lead", "\xF0\x9F\x98", {0xF0, 0x9F, 0x98}, {0xF0, 0x9F, 0x98}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_units(utf8_to_wide(c.input)), kUtf16 ? c.utf16 : c.utf32);
    }
}

TEST(WideToUtf8, EncodesUnitsAndJoinsSurrogatePairsOnEveryWidth)
{
    struct Case {
        const char* name;
        std::wstring input;
        std::string expected;
    };
    // A high unit directly followed by a low one is joined even where units have four bytes.
    // Otherwise each lone surrogate turns into one EF BF BD. After two high units and a low one,
    // the first is replaced and the second still finds its partner. The literal before "A" is
    // split because the letter would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"empty", L"", ""},
        {"ascii", L"Ab1", "Ab1"},
        {"NUL unit", units({0x41, 0x00}), std::string("A\0", 2)},
        {"two-byte", units({0xE9}), "\xC3\xA9"},
        {"largest two-byte", units({0x7FF}), "\xDF\xBF"},
        {"three-byte", units({0x20AC}), "\xE2\x82\xAC"},
        {"cyrillic", units({0x041F, 0x0440, 0x0438, 0x0432, 0x0435, 0x0442}),
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"largest BMP unit", units({0xFFFF}), "\xEF\xBF\xBF"},
        {"surrogate pair", units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
        {"lone high surrogate", units({0xD83D}), "\xEF\xBF\xBD"},
        {"lone low surrogate", units({0xDE00}), "\xEF\xBF\xBD"},
        {"pair in reverse order", units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high surrogate then ascii", units({0xD83D, 0x41}), "\xEF\xBF\xBD" "A"},
        {"two high surrogates then low", units({0xD83D, 0xD83D, 0xDE00}),
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wide_to_utf8(c.input), c.expected);
    }
}

TEST(WideToUtf8, FourByteUnitsCarryWholeCodePointsAndNegativeBytes)
{
    if constexpr (kUtf16) {
        GTEST_SKIP() << "a 2-byte wchar_t holds no unit above 0xFFFF and none is negative";
    } else {
        struct Case {
            const char* name;
            long unit;
            std::string expected;
        };
        // Negative units stand for single bytes that were sign-extended when widened, and come out
        // as that raw byte: 0xC1 - 256 = -63 gives back C1, not the two-byte form of U+00C1.
        // Positive values past 0x10FFFF become U+FFFD.
        const Case cases[] = {
            {"emoji as one unit", 0x1F600, "\xF0\x9F\x98\x80"},
            {"first supplementary", 0x10000, "\xF0\x90\x80\x80"},
            {"last code point", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
            {"above U+10FFFF", 0x110000, "\xEF\xBF\xBD"},
            {"sign-extended byte 0xC1", -63, "\xC1"},
            {"sign-extended byte 0xFF", -1, "\xFF"},
            {"sign-extended byte 0x80", -128, "\x80"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::wstring input(1, static_cast<wchar_t>(c.unit));
            EXPECT_EQ(wide_to_utf8(input), c.expected);
        }
    }
}

TEST(WideToUtf8, AsciiRunsKeepEachOtherUnitWhereverItFalls)
{
    // Runs of ASCII are counted a few units at a time: each other unit is put at every
    // position of a run longer than two such blocks, around and across their edges.
    struct Case {
        const char* name;
        std::wstring piece;
        std::string expected;
        bool four_byte_only;
    };
    const Case cases[] = {
        {"two-byte", units({0xE9}), "\xC3\xA9", false},
        {"three-byte", units({0x20AC}), "\xE2\x82\xAC", false},
        {"surrogate pair", units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80", false},
        {"lone surrogate", units({0xDE00}), "\xEF\xBF\xBD", false},
        {"NUL unit", units({0x00}), std::string(1, '\0'), false},
        {"last code point", units({0x10FFFF}), "\xF4\x8F\xBF\xBF", true},
        {"above U+10FFFF", units({0x110000}), "\xEF\xBF\xBD", true},
        {"sign-extended byte 0xFF", std::wstring(1, static_cast<wchar_t>(-1)), "\xFF", true},
        {"pair after a lone half", units({0xDBFF, 0xD83D, 0xDE00, 0xDC00}),
         "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD", false},
        {"letters longer than a block", L"пастеризованное молоко", "пастеризованное молоко", false},
    };
    // Longer than two blocks of 16 and than a block and a half, so each edge is crossed.
    const std::string ascii = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNO";
    for (const Case& c : cases) {
        if (c.four_byte_only && kUtf16) continue;
        for (std::size_t pos = 0; pos <= ascii.size(); ++pos) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(pos));
            const std::string before = ascii.substr(0, pos);
            const std::string after = ascii.substr(pos);
            const std::wstring input = std::wstring(before.begin(), before.end()) + c.piece +
                                       std::wstring(after.begin(), after.end());
            EXPECT_EQ(wide_to_utf8(input), before + c.expected + after);
        }
    }
}

TEST(TextConversion, WellFormedUtf8SurvivesTheRoundTrip)
{
    // The samples include U+FFFF, the last three-byte code point, and U+E000, the first one after
    // the surrogates. On two-byte units the four-byte samples pass through surrogate pairs and
    // must be joined again.
    const std::string samples[] = {
        "",
        "plain ascii {} 100%",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xC2\xAB\xE2\x80\x93\xC2\xBB",
        "\xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF",
        "\xE4\xB8\xAD\xE6\x96\x87\xEF\xBF\xBF\xEE\x80\x80",
    };
    for (const std::string& sample : samples) {
        SCOPED_TRACE(sample);
        EXPECT_EQ(wide_to_utf8(utf8_to_wide(sample)), sample);
    }
}

TEST(TextConversion, StrayBytesComeBackAsTheirLatin1Characters)
{
    // A decoded stray byte is U+0080..U+00FF, which encodes as two bytes: lenient in, strict out.
    EXPECT_EQ(wide_to_utf8(utf8_to_wide("\xFF")), "\xC3\xBF");
    // The cut lead C3 is decoded as U+00C3, whose encoding is C3 83, so malformed input grows by a
    // byte and does not survive the round trip.
    EXPECT_EQ(wide_to_utf8(utf8_to_wide("a\xC3")), "a\xC3\x83");
}

TEST(TextConversion, CaseIsIgnoredForAsciiLettersOnly)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // '@' and '`', like '[' and '{', differ only in bit 0x20, just as upper and lower case letters
    // do. Folding by setting that bit without a range check would make this pair equal. The
    // trailing space in "yes " makes the lengths differ.
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"DIRECT", "direct", true},
        {"", "", true},
        {"yes", "yes ", false},
        {"@[`{", "`{@[", false},  // the bytes beside the letters are not folded
        {"\xD0\x94\xD0\x90", "\xD0\xB4\xD0\xB0", false},  // Cyrillic keeps its case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal);
    }
}

}  // namespace
