/*
 * Checks the bilingual message table and the lookups built on it: choosing a language from a code,
 * fetching a text by id, appending a tail and giving the default text of an error code. The table
 * is checked for order and characters first, and other tests then index it by id to get the
 * expected text. The active language is static state shared by the process, so the fixture resets
 * it to Russian before and after a test; tests that compare English texts switch first.
 */
#include "infra/Locale.h"

#include "infra/TextConversion.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <iterator>
#include <string>

namespace {

using zentravik::DriverErrorCode;
using zentravik::infra::ErrorRegistry;
using zentravik::infra::kMessages;
using zentravik::infra::Locale;
using zentravik::infra::MessageId;

constexpr int kRussian = 0;
constexpr int kEnglish = 1;

class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override { Locale::reset_for_tests(); }
    void TearDown() override { Locale::reset_for_tests(); }

    static void use_english() { Locale::set_locale(std::wstring_view(L"en")); }
};

TEST_F(LocaleTest, TableHoldsRowsZeroToFortySevenInOrder)
{
    // Fatal on a mismatch, because the loop below would otherwise read past the end of a shorter
    // table.
    ASSERT_EQ(std::size(kMessages), 48u);
    for (int i = 0; i < 48; ++i) {
        SCOPED_TRACE(i);
        // A row's position must equal its id, which is what lets these tests take kMessages[5] as
        // the text of MessageId{5}.
        EXPECT_EQ(static_cast<int>(kMessages[i].id), i);
        // The null checks are fatal because wcslen on a null pointer is undefined.
        ASSERT_NE(kMessages[i].russian, nullptr);
        ASSERT_NE(kMessages[i].english, nullptr);
        EXPECT_GT(std::wcslen(kMessages[i].russian), 0u);
        EXPECT_GT(std::wcslen(kMessages[i].english), 0u);
    }
}

// Guards against the source being read in a wrong encoding: each row's Russian text has
// Cyrillic letters, and the English texts are ASCII but for the en dashes of row 33.
TEST_F(LocaleTest, TextsAreMadeOfTheExpectedCharacters)
{
    for (int i = 0; i < 48; ++i) {
        SCOPED_TRACE(i);
        const std::wstring russian = kMessages[i].russian;
        const std::wstring english = kMessages[i].english;
        bool has_cyrillic = false;
        // The range runs from the capital А to ё, U+0451. One such letter is enough, as a Russian
        // text may also hold Latin names and digits.
        for (wchar_t c : russian) has_cyrillic = has_cyrillic || (c >= 0x0410 && c <= 0x0451);
        EXPECT_TRUE(has_cyrillic);
        for (wchar_t c : english) {
            if (i == 33 && c == 0x2013) continue;
            EXPECT_LT(static_cast<unsigned>(c), 0x80u);
        }
    }
}

TEST_F(LocaleTest, NonAsciiPunctuationIsStoredByCodePoint)
{
    const std::wstring row15 = kMessages[15].russian;
    // The length is checked before indexing and is a test in itself: a two-byte character read as
    // two single ones would lengthen the text and shift what follows.
    ASSERT_EQ(row15.size(), 40u);
    EXPECT_EQ(static_cast<unsigned>(row15[11]), 0x00ABu);
    EXPECT_EQ(static_cast<unsigned>(row15[21]), 0x00BBu);
    EXPECT_EQ(static_cast<unsigned>(row15[0]), 0x0423u);

    const std::wstring row33_english = kMessages[33].english;
    ASSERT_EQ(row33_english.size(), 103u);
    EXPECT_EQ(static_cast<unsigned>(row33_english[85]), 0x2013u);
    EXPECT_EQ(static_cast<unsigned>(row33_english[100]), 0x2013u);
    // Ties the position to its neighbours: A is at 84, the dash at 85 and F at 86.
    EXPECT_EQ(row33_english.substr(84, 3), std::wstring(L"A\u2013F"));

    const std::wstring row33_russian = kMessages[33].russian;
    ASSERT_EQ(row33_russian.size(), 106u);
    EXPECT_EQ(static_cast<unsigned>(row33_russian[91]), 0x2013u);
    EXPECT_EQ(static_cast<unsigned>(row33_russian[103]), 0x2013u);

    const std::wstring row10 = kMessages[10].russian;
    ASSERT_EQ(row10.size(), 37u);
    // The letter ё lies outside the unbroken run from А to я, so it gets a check of its own.
    EXPECT_EQ(static_cast<unsigned>(row10[35]), 0x0451u);

    const std::wstring row38 = kMessages[38].russian;
    EXPECT_EQ(static_cast<unsigned>(row38.front()), 0x0414u);
    EXPECT_EQ(static_cast<unsigned>(row38.back()), 0x00BBu);
}

TEST_F(LocaleTest, ResetSelectsRussianAsAtLoad)
{
    EXPECT_EQ(Locale::active(), kRussian);
    // Spelled in code points, so the expected text does not depend on how this source file is
    // decoded.
    EXPECT_EQ(Locale::get(MessageId{5}), L"\u041D\u0435\u0438\u0437\u0432\u0435\u0441\u0442"
                                         L"\u043D\u0430\u044F \u043E\u0448\u0438\u0431\u043A\u0430");
}

TEST_F(LocaleTest, CodesSelectTheLanguageByTheirLatinRuPrefix)
{
    struct Case {
        std::wstring code;
        int expected;
    };
    // Whatever does not begin with Latin "ru" in either case gives English, including the empty
    // code, a lone "R" and " ru", whose leading space is not skipped. What follows the prefix is
    // ignored, so "RUS" and "ru_RU" are both Russian.
    const Case cases[] = {
        {L"ru_RU", kRussian},  {L"RU", kRussian},    {L"Ru-ru", kRussian}, {L"RUS", kRussian},
        {L"russian", kRussian}, {L"ru", kRussian},   {L"en_US", kEnglish}, {L"en", kEnglish},
        {L"eng", kEnglish},    {L"uk", kEnglish},    {L"de", kEnglish},    {L"R", kEnglish},
        {L"", kEnglish},       {L" ru", kEnglish},
        // Cyrillic Р and У: only 'A' to 'Z' are lower-cased, only the Latin prefix counts.
        {L"\u0420\u0423", kEnglish},
        {L"\u0440\u0443", kEnglish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zentravik::infra::wide_to_utf8(c.code));
        // Start from the other language so that a code that changes nothing is caught.
        Locale::set_locale(std::wstring_view(c.expected == kRussian ? L"en" : L"ru"));
        Locale::set_locale(std::wstring_view(c.code));
        EXPECT_EQ(Locale::active(), c.expected);
    }
}

TEST_F(LocaleTest, Utf16CodesWidenUnitByUnit)
{
    Locale::set_locale(std::u16string_view(u"en-GB"));
    EXPECT_EQ(Locale::active(), kEnglish);
    // English is active at this point, so the result shows a real switch back.
    Locale::set_locale(std::u16string_view(u"RU"));
    EXPECT_EQ(Locale::active(), kRussian);
    Locale::set_locale(std::u16string_view(u"\u0420\u0423"));
    EXPECT_EQ(Locale::active(), kEnglish);
}

TEST_F(LocaleTest, GetFollowsTheActiveLanguage)
{
    EXPECT_EQ(Locale::get(MessageId{0}), kMessages[0].russian);
    use_english();
    EXPECT_EQ(Locale::get(MessageId{0}), L"Invalid parameter name");
    EXPECT_EQ(Locale::get(MessageId{47}),
              L"In direct connection mode, specify the device IP address to connect faster.");
}

TEST_F(LocaleTest, UnknownIdsReadRowFive)
{
    // 48 is the first id past the last row, 47, and -1 lies below the first, so both bounds are
    // tested.
    for (int id : {48, -1, 1000}) {
        SCOPED_TRACE(id);
        // The previous round ended in English, so Russian has to be selected again.
        Locale::reset_for_tests();
        EXPECT_EQ(Locale::get(MessageId{id}), kMessages[5].russian);
        use_english();
        EXPECT_EQ(Locale::get(MessageId{id}), L"Unknown error");
    }
}

TEST_F(LocaleTest, FormatAppendsTheTailDirectly)
{
    use_english();
    // The colon and space belong to the row's text and format adds nothing between. With an empty
    // tail the result therefore ends in ": ".
    EXPECT_EQ(Locale::format(MessageId{34}, std::wstring_view(L"2")),
              L"Invalid connection type (ConnectionType): 2");
    EXPECT_EQ(Locale::format(MessageId{35}, std::wstring_view(L"")),
              L"Invalid IP address (IpAddress): ");
    EXPECT_EQ(Locale::format(MessageId{35}, std::string("1.2.3")),
              L"Invalid IP address (IpAddress): 1.2.3");
}

TEST_F(LocaleTest, FormatDecodesAUtf8Tail)
{
    use_english();
    // "Привет" in UTF-8, then a stray byte that stands for itself.
    const std::string tail = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\xFF";
    EXPECT_EQ(Locale::format(MessageId{34}, tail),
              L"Invalid connection type (ConnectionType): "
              L"\u041F\u0440\u0438\u0432\u0435\u0442\u00FF");
}

TEST_F(LocaleTest, DefaultTextsOfErrorCodes)
{
    struct Case {
        unsigned code;
        std::wstring english;
    };
    // 19, 499 and 504 sit right beside known codes, so a lookup by range instead of by exact value
    // would be caught. Code 0 gives an empty text rather than the unknown one.
    const Case cases[] = {
        {0, L""},
        {18, L"Invalid parameter name"},
        {500, L"Failed to connect equipment"},
        {501, L"Failed to test equipment"},
        {502, L"Failed to upload table to the device"},
        {503, L"Failed to download table from the device"},
        {19, L"Unknown error"},
        {499, L"Unknown error"},
        {504, L"Unknown error"},
        {65535, L"Unknown error"},
    };
    use_english();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto code = static_cast<DriverErrorCode>(c.code);
        EXPECT_EQ(Locale::description(code), c.english);
        // Both entry points must give the same text for a code.
        EXPECT_EQ(ErrorRegistry::description(code), c.english);
    }
}

TEST_F(LocaleTest, DefaultTextsFollowALaterSwitch)
{
    EXPECT_EQ(ErrorRegistry::description(DriverErrorCode::InvalidParameter), kMessages[0].russian);
    use_english();
    // The same code now reads in English, so the text is looked up at the call and not kept from
    // the first one.
    EXPECT_EQ(ErrorRegistry::description(DriverErrorCode::InvalidParameter), kMessages[0].english);
}

TEST_F(LocaleTest, NarrowDescriptionIsUtf8)
{
    // The Russian text byte by byte. Some line breaks fall between the two bytes of a letter,
    // which is harmless because adjacent literals are joined before use.
    EXPECT_EQ(ErrorRegistry::narrow_description(DriverErrorCode::ConnectFailed),
              "\xD0\x9D\xD0\xB5\x20\xD1\x83\xD0\xB4\xD0\xB0\xD0\xBB\xD0\xBE\xD1\x81\xD1\x8C\x20\xD0"
              "\xBF\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB8\xD1\x82\xD1\x8C\x20\xD0"
              "\xBE\xD0\xB1\xD0\xBE\xD1\x80\xD1\x83\xD0\xB4\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8"
              "\xD0\xB5");
    EXPECT_EQ(ErrorRegistry::narrow_description(DriverErrorCode::None), "");
    use_english();
    EXPECT_EQ(ErrorRegistry::narrow_description(DriverErrorCode::ExchangeFailed),
              "Failed to download table from the device");
}

}  // namespace
