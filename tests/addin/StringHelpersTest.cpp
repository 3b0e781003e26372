/*
 * Checks the conversions between wchar_t text and the host's 16-bit units, the length count and
 * the owning wrapper. expect_conversion() runs a conversion twice, once with a null destination,
 * where the function allocates the array, and once into a buffer supplied by the caller. A length
 * of 0 converts the whole text with its terminator, while an explicit length converts that many
 * units and adds none. The last tests cover refused array allocations and the wrapper's ownership
 * of its copy.
 */
#include "addin/StringHelpers.h"

#include "RefusedArrayNew.h"
#include "support/HostUnits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using zentravik::testing::host_units;
using zentravik::testing::RefusedArrayNew;

// Values above 16 bits fit in one wchar_t only where it has four bytes, so the cases that need
// them are added only there.
constexpr bool kWideIsFourBytes = sizeof(wchar_t) == 4;

// Unit values as unsigned numbers, whatever the unit type.
template <typename Unit>
std::vector<unsigned> values(const Unit* block, std::uint32_t count)
{
    std::vector<unsigned> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(static_cast<unsigned>(block[i]));
    return out;
}

// Into a new array and into a given buffer, which gets exactly the counted units and nothing
// after them.
template <typename To, typename From>
void expect_conversion(std::uint32_t (*convert)(To**, const From*, std::uint32_t), const From* source,
                       std::uint32_t length, const std::vector<unsigned>& expected)
{
    // The conversion returns the number of units written, including a terminator when one was
    // copied.
    const auto count = static_cast<std::uint32_t>(expected.size());
    To* allocated = nullptr;
    EXPECT_EQ(convert(&allocated, source, length), count);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(values(allocated, count), expected);
    // An array allocated by the conversion belongs to the caller and has to be released with the
    // array form.
    delete[] allocated;

    // Two spare units hold a marker; the one just past the counted units must still be 0x7777
    // after the call.
    std::vector<To> buffer(count + 2, static_cast<To>(0x7777));
    To* given = buffer.data();
    EXPECT_EQ(convert(&given, source, length), count);
    // An unchanged pointer shows that the conversion used the given buffer and did not replace it
    // with a new array.
    EXPECT_EQ(given, buffer.data());
    EXPECT_EQ(values(buffer.data(), count), expected);
    EXPECT_EQ(static_cast<unsigned>(buffer[count]), 0x7777u);
}

TEST(StringHelpersTest, ConvToShortWcharCopiesUnitsCutToSixteenBits)
{
    struct Case {
        const char* name;
        std::wstring source;
        std::uint32_t length;
        std::vector<unsigned> expected;  // the units written, which is also the count
    };
    // "Ab" and one Cyrillic letter with length 0 give four units, terminator included, while "abc"
    // with length 2 gives exactly two.
    std::vector<Case> cases = {
        {"empty, whole", L"", 0, {0}},
        {"whole text with terminator", L"Ab\u0416", 0, {0x41, 0x62, 0x416, 0}},
        {"explicit length adds no terminator", L"abc", 2, {0x61, 0x62}},
        {"surrogate units pass unchanged", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, 2,
         {0xD83D, 0xDE00}},
    };
    // Units are cut, not split into pairs: 0x1F600 becomes 0xF600, and -2, which is 0xFFFFFFFE,
    // becomes 0xFFFE.
    if (kWideIsFourBytes) {
        cases.push_back({"a unit above 16 bits keeps its low half",
                         std::wstring{static_cast<wchar_t>(0x1F600), L'x'}, 0, {0xF600, 0x78, 0}});
        cases.push_back({"a negative unit keeps its low half", std::wstring{static_cast<wchar_t>(-2)}, 1,
                         {0xFFFE}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_conversion(convToShortWchar, c.source.c_str(), c.length, c.expected);
    }
}

TEST(StringHelpersTest, ConvFromShortWcharZeroExtendsUnits)
{
    struct Case {
        const char* name;
        std::vector<WCHAR_T> source;  // zero-terminated
        std::uint32_t length;
        std::vector<unsigned> expected;
    };
    // Sign extension would turn 0x8000 into 0xFFFF8000 where wchar_t has four bytes; the expected
    // values rule that out.
    const Case cases[] = {
        {"empty, whole", host_units({0}), 0, {0}},
        {"whole text with terminator", host_units({0x41, 0x416, 0}), 0, {0x41, 0x416, 0}},
        {"explicit length", host_units({0x61, 0x62, 0x63, 0}), 2, {0x61, 0x62}},
        {"high units are not sign-extended", host_units({0xFFFF, 0x8000, 0}), 0, {0xFFFF, 0x8000, 0}},
        {"surrogate halves stay separate", host_units({0xD83D, 0xDE00, 0}), 0, {0xD83D, 0xDE00, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_conversion(convFromShortWchar, c.source.data(), c.length, c.expected);
    }
}

TEST(StringHelpersTest, GetLenShortWcharStrCountsUpToTheFirstZero)
{
    struct Case {
        const char* name;
        std::vector<WCHAR_T> source;
        std::uint32_t expected;
    };
    // The terminator is not counted, and 0xFFFF is an ordinary unit, not an end mark.
    const Case cases[] = {
        {"empty", host_units({0}), 0},
        {"three units", host_units({0x61, 0xFFFF, 0x62, 0}), 3},
        {"stops at an inner zero", host_units({0x61, 0x62, 0, 0x63, 0}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getLenShortWcharStr(c.source.data()), c.expected);
    }
    // A null pointer counts as an empty text.
    EXPECT_EQ(getLenShortWcharStr(nullptr), 0u);
}

TEST(StringHelpersTest, RefusedArraysGiveZeroAndLeaveTheDestinationNull)
{
    const std::vector<WCHAR_T> short_text = host_units({0x61, 0});
    WCHAR_T* to_short = nullptr;
    wchar_t* from_short = nullptr;
    {
        // The guard covers both conversions and the wrapper. None of them may let an exception
        // out: a refused array shows as a count of 0 or a null pointer.
        RefusedArrayNew refused;
        EXPECT_EQ(convToShortWchar(&to_short, L"a"), 0u);
        EXPECT_EQ(convFromShortWchar(&from_short, short_text.data()), 0u);
        WcharWrapper wrapper(L"a");
        EXPECT_EQ(wrapper.wide(), nullptr);
    }
    EXPECT_EQ(to_short, nullptr);
    EXPECT_EQ(from_short, nullptr);
}

TEST(StringHelpersTest, WcharWrapperOwnsATerminatedCopy)
{
    const std::wstring text = L"Путь\u00e9";
    WcharWrapper wrapper(text.c_str());
    ASSERT_NE(wrapper.wide(), nullptr);
    // A different address shows that the wrapper made its own copy and did not keep the caller's
    // pointer.
    EXPECT_NE(wrapper.wide(), text.c_str());
    EXPECT_EQ(std::wstring(wrapper.wide()), text);

    // A null source leaves the wrapper without a text, which differs from holding an empty one.
    WcharWrapper empty(nullptr);
    EXPECT_EQ(empty.wide(), nullptr);
}

}  // namespace
