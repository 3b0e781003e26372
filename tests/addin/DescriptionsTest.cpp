/*
 * Checks the XML texts that describe the driver, its settings and its additional actions,
 * comparing them with copies put together here line by line. The language, the log path override
 * and the cached texts are shared by the whole process, so the order of calls matters: a test sets
 * the log path first, then forces a rebuild, then reads the text. The fixture resets the language
 * and the path, but the caches live on from test to test.
 */
#include "addin/Descriptions.h"

#include "infra/Locale.h"
#include "infra/LogPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using zentravik::addin::additional_actions_xml;
using zentravik::addin::driver_description_xml;
using zentravik::addin::equipment_parameters_xml;
using zentravik::infra::Locale;

void use_language(const wchar_t* code)
{
    Locale::set_locale(std::wstring_view(code));
}

// The caches outlive a test; switching away and back makes both texts be built anew.
void rebuild_in(const wchar_t* code)
{
    // The detour has to end in a different language from the one asked for, so "en" goes through
    // Russian and any other code through English.
    use_language(std::wstring_view(code) == L"en" ? L"ru" : L"en");
    // Called for the side effect: each text has to be built in the other language now, or the
    // switch below could find an older text in the wanted language still cached.
    driver_description_xml();
    equipment_parameters_xml();
    use_language(code);
}

void use_log_path(const char* utf8)
{
    // u8path reads the bytes as UTF-8 on every platform, which the Cyrillic paths below depend on.
    zentravik::infra::set_log_path_override(std::filesystem::u8path(utf8));
}

std::wstring joined(const std::vector<std::wstring>& lines)
{
    std::wstring text;
    for (const std::wstring& line : lines) {
        // The line break goes between lines, so the result has none at its end, and the expected
        // texts must not have one either.
        if (!text.empty()) text += L'\n';
        text += line;
    }
    return text;
}

// The arguments are pasted in as they are, so a log path with special characters has to be passed
// already escaped.
std::wstring description(const std::wstring& name, const std::wstring& text, const std::wstring& log_path)
{
    return joined({
        L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        L"<DriverDescription",
        L"    Name=\"" + name + L"\"",
        L"    Description=\"" + text + L"\"",
        L"    EquipmentType=\"DataCollectionTerminal\"",
        L"    IntegrationComponent=\"false\"",
        L"    MainDriverInstalled=\"true\"",
        L"    DriverVersion=\"2.1.4.15\"",
        L"    IntegrationComponentVersion=\"2.1.4.15\"",
        L"    LogIsEnabled=\"true\"",
        L"    LogPath=\"" + log_path + L"\"",
        L"    DownloadURL=\"\"/>",
    });
}

// Filled by position in the test table. All fields have the same type, so swapping two captions
// there still compiles and shows up only as a failed comparison.
struct Captions {
    std::wstring page, group, device_id, connection_type, ip_address, event_logging, cloud, direct,
        ip_hint;
};

std::wstring settings(const Captions& c)
{
    return joined({
        L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        L"<Settings>",
        L"  <Page Caption=\"" + c.page + L"\">",
        L"    <Group Caption=\"" + c.group + L"\">",
        L"      <Parameter Name=\"DeviceID\" Caption=\"" + c.device_id + L"\"",
        L"                 TypeValue=\"String\" FieldFormat=\"\" DefaultValue=\"FFFF-FFFF\"/>",
        L"      <Parameter Name=\"ConnectionType\" Caption=\"" + c.connection_type + L"\"",
        L"                 TypeValue=\"Number\" DefaultValue=\"0\">",
        L"        <ChoiceList>",
        L"          <Item Value=\"0\">" + c.cloud + L"</Item>",
        L"          <Item Value=\"1\">" + c.direct + L"</Item>",
        L"        </ChoiceList>",
        L"      </Parameter>",
        L"      <Parameter Name=\"IpAddress\" Caption=\"" + c.ip_address + L"\"",
        L"                 TypeValue=\"String\" FieldFormat=\"\" DefaultValue=\"\" Description=\"" +
            c.ip_hint + L"\"/>",
        L"    </Group>",
        L"    <Parameter Name=\"EventLogging\" Caption=\"" + c.event_logging + L"\"",
        L"               TypeValue=\"Boolean\" DefaultValue=\"false\"/>",
        L"  </Page>",
        L"</Settings>",
    });
}

// The reset runs on both sides of a test: before it, so that an earlier language has no effect,
// and after it, so that neither the language nor the log path reaches the next one.
class DescriptionsTest : public ::testing::Test {
protected:
    void SetUp() override { Locale::reset_for_tests(); }
    void TearDown() override
    {
        zentravik::infra::clear_log_path_override();
        Locale::reset_for_tests();
    }
};

// The whole text is compared, so a change in an indent, the attribute order or a caption fails
// here, not just a missing element.
TEST_F(DescriptionsTest, TextsInEachLanguageCharacterForCharacter)
{
    struct Case {
        const char* label;
        const wchar_t* language;
        std::wstring name;
        std::wstring text;
        Captions captions;
    };
    const Case cases[] = {
        {"Russian", L"ru", L"Зентравик:Приложение сбора данных",
         L"Драйвер мобильного приложения сбора данных «Зентравик»",
         {L"Параметры", L"Параметры подключения", L"Идентификатор приложения", L"Тип подключения",
          L"IP-адрес", L"Логирование событий", L"Облачный сервис", L"Прямое подключение",
          L"В режиме прямого подключения укажите IP-адрес устройства, чтобы ускорить соединение."}},
        {"English", L"en", L"Zentravik: Data Collection App",
         L"Driver for the Zentravik mobile data collection application",
         {L"Parameters", L"Connection parameters", L"Application identifier", L"Connection type",
          L"IP address", L"Event logging", L"Cloud service", L"Direct connection",
          L"In direct connection mode, specify the device IP address to connect faster."}},
    };
    // Has to come before the rebuilds, since the path is taken in while the description is being
    // built.
    use_log_path("/var/log/zentravik/driver.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without the forced rebuild, a text cached by another test with another log path could be
        // compared.
        rebuild_in(c.language);
        EXPECT_EQ(driver_description_xml(), description(c.name, c.text, L"/var/log/zentravik/driver.log"));
        EXPECT_EQ(equipment_parameters_xml(), settings(c.captions));
    }
}

TEST_F(DescriptionsTest, AdditionalActionsAreAnEmptyList)
{
    EXPECT_EQ(additional_actions_xml(), L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Actions/>");
    // The XML declaration has 38 characters, the line break is 1 and "<Actions/>" is 10, which
    // makes 49; nothing may follow the element.
    EXPECT_EQ(additional_actions_xml().size(), 49u);
}

// The log path is read when a text is built; only a change of language builds it again.
TEST_F(DescriptionsTest, TextsAreRebuiltOnlyAfterAChangeOfLanguage)
{
    use_log_path("/first/driver.log");
    rebuild_in(L"ru");
    // Views into the cached texts, not copies. They are not read again once the language changes
    // below, as a rebuild may replace what they point to.
    const std::wstring_view first = driver_description_xml();
    const std::wstring_view first_settings = equipment_parameters_xml();
    ASSERT_NE(first.find(L"LogPath=\"/first/driver.log\""), std::wstring_view::npos);

    use_log_path("/second/driver.log");
    // Sets the language that is already in force, which must not count as a change.
    use_language(L"ru");
    const std::wstring_view again = driver_description_xml();
    // Compares addresses, not characters: the same buffer proves that the text was not built a
    // second time, where an equal text would not.
    EXPECT_EQ(again.data(), first.data());
    EXPECT_NE(again.find(L"LogPath=\"/first/driver.log\""), std::wstring_view::npos);
    EXPECT_EQ(equipment_parameters_xml().data(), first_settings.data());

    // A real change of language: the description now picks up the second path, which has been
    // waiting since it was set.
    use_language(L"en");
    EXPECT_NE(driver_description_xml().find(L"LogPath=\"/second/driver.log\""), std::wstring_view::npos);
    EXPECT_NE(driver_description_xml().find(L"Name=\"Zentravik: Data Collection App\""),
              std::wstring_view::npos);
    EXPECT_NE(equipment_parameters_xml().find(L"Caption=\"Parameters\""), std::wstring_view::npos);

    // Going back to Russian has to build the texts again as well, not leave the English ones in
    // place.
    use_language(L"ru");
    EXPECT_NE(driver_description_xml().find(L"Name=\"Зентравик:Приложение сбора данных\""),
              std::wstring_view::npos);
    EXPECT_NE(equipment_parameters_xml().find(L"Caption=\"Параметры\""), std::wstring_view::npos);
}

TEST_F(DescriptionsTest, LogPathIsEscapedForAnAttribute)
{
    struct Case {
        const char* name;
        const char* path;  // UTF-8
        std::wstring expected;
    };
    // The value stands in double quotes, so the ampersand, the less-than sign and the double quote
    // have to be escaped; an apostrophe and a greater-than sign are legal there and stay. Letters
    // outside ASCII are written as themselves, not as character references.
    const Case cases[] = {
        {"ampersand and quote", "/logs/a&b \"q\"/driver.log", L"/logs/a&amp;b &quot;q&quot;/driver.log"},
        {"less-than", "/logs/<x/driver.log", L"/logs/&lt;x/driver.log"},
        {"greater-than and apostrophe stay", "/logs/it's>/driver.log", L"/logs/it's>/driver.log"},
        {"Cyrillic user directory", "/home/Пользователь/.local/share/Zentravik/driver.log",
         L"/home/Пользователь/.local/share/Zentravik/driver.log"},
        {"both", "/Мои & логи/driver.log", L"/Мои &amp; логи/driver.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_log_path(c.path);
        rebuild_in(L"ru");
        // The search text includes the indent, the closing quote and the line break, so the whole
        // attribute value has to match, not just a part of it.
        EXPECT_NE(driver_description_xml().find(L"    LogPath=\"" + c.expected + L"\"\n"),
                  std::wstring_view::npos)
            << std::string(c.path);
    }
}

}  // namespace
