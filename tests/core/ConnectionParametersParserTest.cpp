/*
 * Runs XML texts through the connection parameters parser and checks the record, failure kind and
 * detail that come back. Small builders make the texts, an exactly sized copy goes to the parser,
 * and two helpers compare the result with a table row. The tables pin the accepted spellings, the
 * order of failures, the localised messages and the overlay on stored parameters. The last tests
 * feed in cut, mutated and very long texts, where the point is that parsing ends, and ends in a
 * consistent result. Message texts depend on a shared locale, which the fixture sets before a test
 * and resets after it.
 */
#include "core/ConnectionParametersParser.h"

#include "infra/Locale.h"
#include "infra/TextConversion.h"
#include "zentravik/DeviceId.h"

#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zentravik::ConnectionType;
using zentravik::DriverParameters;
using zentravik::infra::Locale;
using zentravik::protocol::ConnectionParseError;
using zentravik::protocol::ConnectionParseResult;
using zentravik::protocol::ConnectionParametersParser;
using zentravik::testing::ExactBytes;
using zentravik::testing::RandomBytes;

constexpr ConnectionType kCloud = ConnectionType::Cloud;
constexpr ConnectionType kDirect = ConnectionType::Direct;

// Name and value go in as they are, without XML escaping, so a case can hand the parser raw bytes
// or an entity reference. A double quote in the value would end the attribute early.
std::string param(const std::string& name, const std::string& value)
{
    return "<Parameter Name=\"" + name + "\" Value=\"" + value + "\"/>";
}

// The settings document as 1C writes it, around the given elements.
std::string settings(const std::string& elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n <Parameters>\n" + elements +
           "\n </Parameters>\n</Settings>\n";
}

// A missing or bad identifier is reported before other bad values, so cases about the type,
// logging or address need a valid DeviceID in front of them to be reached at all.
std::string with_id(const std::string& elements)
{
    return settings(param("DeviceID", "AB12-CD34") + elements);
}

// The parse of an exactly sized copy, so that AddressSanitizer sees any read past the end.
ConnectionParseResult parse(const std::string& xml)
{
    // The copy is gone by the time the caller looks at the result, so nothing in the result may
    // point into the input.
    const ExactBytes exact(xml);
    return ConnectionParametersParser::parse_with_error(exact.view());
}

// The record a row expects. The identifier is in its normalised form, upper-case Latin with a
// dash, and an empty ip_address stands for broadcast.
struct Expected {
    std::wstring device_id;
    ConnectionType connection_type;
    bool event_logging;
    std::optional<std::string> ip_address;
};

// A failed ASSERT leaves this helper but not the calling test, so a table loop goes on to its next
// row. The has_value check has to stay ahead of the dereference below it.
void expect_parameters(const Expected& expected, const ConnectionParseResult& result)
{
    ASSERT_EQ(ConnectionParseError::none, result.error);
    EXPECT_EQ("", result.detail);
    ASSERT_TRUE(result.parameters.has_value());
    const DriverParameters& actual = *result.parameters;
    EXPECT_EQ(expected.device_id, actual.device_id);
    EXPECT_EQ(expected.connection_type, actual.connection_type);
    EXPECT_EQ(expected.event_logging, actual.event_logging);
    EXPECT_EQ(expected.ip_address, actual.ip_address);
}

// Nothing is dereferenced here, so plain EXPECTs do and one failure shows all three mismatches. A
// failure must carry no record, not even a partly filled one.
void expect_failure(ConnectionParseError error, const std::string& detail,
                    const ConnectionParseResult& result)
{
    EXPECT_EQ(error, result.error);
    EXPECT_EQ(detail, result.detail);
    EXPECT_FALSE(result.parameters.has_value());
}

// The locale outlives a single test. TearDown also runs after a fatal assertion, so a test that
// switches to Russian cannot change the texts seen by the next one.
class ConnectionParametersParserTest : public ::testing::Test {
protected:
    void SetUp() override { Locale::set_locale(std::wstring_view(L"en")); }
    void TearDown() override { Locale::reset_for_tests(); }
};

// Pins what a successful parse yields. With the identifier alone the rest falls back to Direct,
// logging off and no address.
TEST_F(ConnectionParametersParserTest, ReadsTheFourParameters)
{
    struct Case {
        const char* name;
        std::string xml;
        Expected expected;
    };
    // The rows show a text search, not an XML parser: comments are searched too, so 0000-0001 is
    // found first and wins. An attribute counts when its name is followed by an equals sign and a
    // quoted value, blanks allowed between, so the words inside Title="Name Value" do not match.
    // The end of DefaultValue does match Value, which is why the empty string is taken before
    // 10.0.0.5. Parameter, Name and Value are case-sensitive, while the parameter's own name is
    // not: "deviceid" works.
    const Case cases[] = {
        {"identifier alone gives the defaults", with_id(""), {L"AB12-CD34", kDirect, false, {}}},
        {"all four",
         with_id(param("ConnectionType", "0") + param("EventLogging", "true") +
                 param("IpAddress", "192.168.0.7")),
         {L"AB12-CD34", kCloud, true, "192.168.0.7"}},
        {"order does not matter, unknown names are ignored",
         settings(param("IpAddress", "10.0.0.5") + param("Port", "8412") +
                  param("ConnectionType", "direct") + param("DeviceID", "AB12-CD34")),
         {L"AB12-CD34", kDirect, false, "10.0.0.5"}},
        {"name compared without ASCII case, value trimmed and upper-cased",
         settings(param("deviceid", " ab12-cd34 ")),
         {L"AB12-CD34", kDirect, false, {}}},
        {"Cyrillic look-alikes become Latin letters", settings(param("DeviceID", "АВ12-се34")),
         {L"AB12-CE34", kDirect, false, {}}},
        {"single quotes and blanks around the equals sign",
         settings("<Parameter Name = 'DeviceID' Value\t=\n'ab12-cd34'>"),
         {L"AB12-CD34", kDirect, false, {}}},
        {"a commented-out element still counts",
         "<!-- <Parameter Name=\"DeviceID\" Value=\"0000-0001\"/> -->" +
             param("DeviceID", "AB12-CD34"),
         {L"0000-0001", kDirect, false, {}}},
        {"an empty DefaultValue before Value is read as the address",
         with_id("<Parameter Name=\"IpAddress\" DefaultValue=\"\" Value=\"10.0.0.5\"/>"),
         {L"AB12-CD34", kDirect, false, {}}},
        {"a name inside a quoted value is passed over",
         settings("<Parameter Title=\"Name Value\" Name=\"DeviceID\" Value=\"AB12-CD34\"/>"),
         {L"AB12-CD34", kDirect, false, {}}},
        {"an unquoted value is skipped for a later quoted one",
         settings("<Parameter Name=DeviceID Name=\"DeviceID\" Value=\"AB12-CD34\">"),
         {L"AB12-CD34", kDirect, false, {}}},
        {"a lower-case element name is never found, the upper-case one is",
         "<parameter Name=\"DeviceID\" Value=\"0000-0001\"/>" + param("DeviceID", "AB12-CD34"),
         {L"AB12-CD34", kDirect, false, {}}},
        {"a second DeviceID is not read once the first has a value",
         settings(param("DeviceID", "AB12-CD34") + param("DeviceID", "0000-0001")),
         {L"AB12-CD34", kDirect, false, {}}},
        {"an empty address means broadcast",
         with_id(param("IpAddress", " \t ")), {L"AB12-CD34", kDirect, false, {}}},
    };
    for (const Case& c : cases) {
        // Names the row in the failure output, as all rows share the same assertion lines.
        SCOPED_TRACE(c.name);
        expect_parameters(c.expected, parse(c.xml));
    }
}

// The checks run in a fixed order: empty input, missing identifier, bad identifier, bad connection
// type, bad address. The position in the text does not matter: with address "1.2.3" written before
// type "x", the type is still the one reported.
TEST_F(ConnectionParametersParserTest, FailuresComeInOrderWithTheirDetail)
{
    struct Case {
        const char* name;
        std::string xml;
        ConnectionParseError error;
        std::string detail;
    };
    // Missing and invalid differ by whether a value is left after trimming. Tabs, line breaks, \v
    // and \f are trimmed away, so such a value is missing, while the bytes C2 A0 of a no-break
    // space remain and make it invalid. A tag ends at the first >, even inside quotes: Title="a>b"
    // cuts it after "a, and Name and Value are then outside the tag. Likewise a quote still open
    // at that > gives no value.
    const Case cases[] = {
        {"no bytes", "", ConnectionParseError::empty_xml, ""},
        {"blanks only", "   \n", ConnectionParseError::missing_device_id, ""},
        {"no DeviceID element", settings(param("ConnectionType", "1")),
         ConnectionParseError::missing_device_id, ""},
        {"empty value", settings(param("DeviceID", "")), ConnectionParseError::missing_device_id,
         ""},
        {"blank value", settings(param("DeviceID", " \t\r\n\v\f")),
         ConnectionParseError::missing_device_id, ""},
        {"attribute written name in lower case",
         settings("<Parameter name=\"DeviceID\" Value=\"AB12-CD34\"/>"),
         ConnectionParseError::missing_device_id, ""},
        {"attribute written value in lower case",
         settings("<Parameter Name=\"DeviceID\" value=\"AB12-CD34\"/>"),
         ConnectionParseError::missing_device_id, ""},
        {"unquoted value", settings("<Parameter Name=\"DeviceID\" Value=AB12-CD34/>"),
         ConnectionParseError::missing_device_id, ""},
        {"first DeviceID without Value hides the second",
         settings("<Parameter Name=\"DeviceID\"/>" + param("DeviceID", "AB12-CD34")),
         ConnectionParseError::missing_device_id, ""},
        {"a > inside a value ends the tag early",
         settings("<Parameter Title=\"a>b\" Name=\"DeviceID\" Value=\"AB12-CD34\"/>"),
         ConnectionParseError::missing_device_id, ""},
        {"no closing > at all", "<Parameter Name=\"DeviceID\" Value=\"AB12-CD34\"",
         ConnectionParseError::missing_device_id, ""},
        {"unterminated quote", "<Parameter Name=\"DeviceID\" Value=\"AB12-CD34>",
         ConnectionParseError::missing_device_id, ""},
        {"no-break space is not white space", settings(param("DeviceID", "\xC2\xA0")),
         ConnectionParseError::invalid_device_id, ""},
        {"entity references are not decoded", settings(param("DeviceID", "AB12&amp;CD34")),
         ConnectionParseError::invalid_device_id, ""},
        {"digits only", settings(param("DeviceID", "12345678")),
         ConnectionParseError::invalid_device_id, ""},
        {"a non-hexadecimal letter", settings(param("DeviceID", "AB12-CD3G")),
         ConnectionParseError::invalid_device_id, ""},
        {"a bad identifier wins over a bad connection type",
         settings(param("DeviceID", "AB12-CD3G") + param("ConnectionType", "2")),
         ConnectionParseError::invalid_device_id, ""},
        {"connection type detail is untrimmed", with_id(param("ConnectionType", " 2 ")),
         ConnectionParseError::invalid_connection_type, " 2 "},
        {"a bad connection type wins over a bad address",
         with_id(param("IpAddress", "1.2.3") + param("ConnectionType", "x")),
         ConnectionParseError::invalid_connection_type, "x"},
        {"address detail is trimmed", with_id(param("IpAddress", " 256.1.1.1\t")),
         ConnectionParseError::invalid_ip_address, "256.1.1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_failure(c.error, c.detail, parse(c.xml));
        // The predicate must be true for this one kind and false for the others, invalid_device_id
        // included.
        EXPECT_EQ(c.error == ConnectionParseError::missing_device_id,
                  ConnectionParametersParser::is_missing_device_id_error(parse(c.xml)));
        // The short form drops the reason but must reject the same inputs.
        EXPECT_FALSE(ConnectionParametersParser::parse(c.xml).has_value());
    }
}

// The value may be a number or a word, and a blank one means Direct. An accepted spelling must
// yield the type with the other fields at their defaults.
TEST_F(ConnectionParametersParserTest, ConnectionTypeSpellings)
{
    struct Case {
        std::string value;
        std::optional<ConnectionType> expected;  // none: rejected with the value as detail
    };
    // A number is read from the front and the rest is ignored, so "1.5" and "1abc" give 1, Direct,
    // and "0.9" gives 0, Cloud. A minus sign must touch its digits and a plus sign is not taken.
    // Leading zeros do no harm, but a value too large must be rejected and not wrapped: 4294967297
    // is 2^32 + 1. Latin words match in any case, Cyrillic ones only in the listed spelling, so
    // "облачный сервис" fails.
    const Case cases[] = {
        {"", kDirect},
        {"  \t ", kDirect},
        {"0", kCloud},
        {"0.0", kCloud},
        {" Cloud ", kCloud},
        {"CLOUD", kCloud},
        {"Облачный сервис", kCloud},
        {"облачный сервис", std::nullopt},
        {"ОБЛАЧНЫЙ СЕРВИС", std::nullopt},
        {"1", kDirect},
        {"1.0", kDirect},
        {"Direct", kDirect},
        {"Прямое подключение", kDirect},
        {" Прямое взаимодействие\n", kDirect},
        {"1abc", kDirect},
        {"1.5", kDirect},
        {"1 and more", kDirect},
        {"1\v2", kDirect},
        {"- 1", std::nullopt},
        {"0.9", kCloud},
        {"00", kCloud},
        {"-0", kCloud},
        {"0000000000000000000001", kDirect},
        {"2", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"x1", std::nullopt},
        {"-", std::nullopt},
        {"4294967296", std::nullopt},
        {"4294967297", std::nullopt},  // would wrap to 1 in 32 bits
        {"-4294967296", std::nullopt},  // would wrap to 0
        {"99999999999999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ConnectionType \"" + c.value + "\"");
        const ConnectionParseResult result = parse(with_id(param("ConnectionType", c.value)));
        if (c.expected) {
            expect_parameters({L"AB12-CD34", *c.expected, false, {}}, result);
        } else {
            // The detail is the value as typed, so it is compared with c.value unchanged.
            expect_failure(ConnectionParseError::invalid_connection_type, c.value, result);
        }
    }
}

// A value that is not recognised means off and is not an error, so the parse succeeds for every
// row.
TEST_F(ConnectionParametersParserTest, EventLoggingNeverFails)
{
    struct Case {
        std::string value;
        bool expected;
    };
    // The value is not trimmed, unlike the other parameters: " true" is off. Latin words match in
    // any case, but of the Cyrillic spellings only the lower-case "да" does.
    const Case cases[] = {
        {"1", true},
        {"TRUE", true},
        {"Yes", true},
        {"да", true},
        {" true", false},
        {"Да", false},
        {"ДА", false},
        {"on", false},
        {"0", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("EventLogging \"" + c.value + "\"");
        expect_parameters({L"AB12-CD34", kDirect, c.expected, {}},
                          parse(with_id(param("EventLogging", c.value))));
        // Read even when the rest of the XML is rejected.
        const std::string rejected = settings(param("EventLogging", c.value));
        // Without a DeviceID the full parse fails, which proves that the logging flag below is
        // read independently of it.
        EXPECT_EQ(ConnectionParseError::missing_device_id, parse(rejected).error);
        const ExactBytes exact(rejected);
        EXPECT_EQ(c.expected, ConnectionParametersParser::event_logging_from_xml(exact.view()));
    }
    // Empty input and a document without the element both give off.
    EXPECT_FALSE(ConnectionParametersParser::event_logging_from_xml(""));
    EXPECT_FALSE(ConnectionParametersParser::event_logging_from_xml(with_id("")));
}

TEST_F(ConnectionParametersParserTest, IpAddressIsDottedFourPartsKeptAsTyped)
{
    struct Case {
        std::string value;
        std::optional<std::string> stored;  // none: rejected with the trimmed value as detail
    };
    // Four dotted parts, each from 0 to 255. The length counts as well as the value: "0001" is
    // only 1 but has four digits and fails. A minus sign passes when the part is zero, as in
    // "-00", and fails in "-1". Blanks are dropped around the whole address, not inside it.
    const Case cases[] = {
        {" 192.168.0.7 ", "192.168.0.7"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"-0.1.2.3", "-0.1.2.3"},
        {"-00.1.2.3", "-00.1.2.3"},
        {"01.02.03.04", "01.02.03.04"},
        {"010.001.000.001", "010.001.000.001"},
        {"256.1.1.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1.2.3.4x", std::nullopt},
        {"1..3.4", std::nullopt},
        {"-1.2.3.4", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"1.2.3.0001", std::nullopt},
        {"1.2. 3.4", std::nullopt},
        {"1.2.3.-", std::nullopt},
        {"localhost", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("IpAddress \"" + c.value + "\"");
        const ConnectionParseResult result = parse(with_id(param("IpAddress", c.value)));
        if (c.stored) {
            expect_parameters({L"AB12-CD34", kDirect, false, c.stored}, result);
        } else {
            std::string trimmed = c.value;
            // Strips leading spaces only. The parser trims both ends, so a new rejected row must
            // not end in blanks or start with a tab, or the expected detail will differ.
            trimmed.erase(0, trimmed.find_first_not_of(' '));
            expect_failure(ConnectionParseError::invalid_ip_address, trimmed, result);
        }
    }
}

// Turns a result into the text shown to the user. The detail is UTF-8 and is appended to the
// message as wide text.
TEST_F(ConnectionParametersParserTest, FormatErrorGivesTheLocalisedText)
{
    struct Case {
        ConnectionParseError error;
        std::string detail;
        std::wstring english;
    };
    // The detail is not trimmed again, hence the two spaces before the 2 in the " 2 " row. Values
    // outside the enumeration, 6 and -1 here, give an empty text even with a detail present.
    const Case cases[] = {
        {ConnectionParseError::none, "", L""},
        {ConnectionParseError::empty_xml, "", L"Connection parameters are not set"},
        {ConnectionParseError::missing_device_id, "",
         L"DeviceID is missing in connection parameters"},
        {ConnectionParseError::invalid_device_id, "",
         L"Invalid application identifier (DeviceID): expected format XXXX-XXXX (Latin letters "
         L"A\u2013F and digits 0\u20139)"},
        {ConnectionParseError::invalid_connection_type, " 2 ",
         L"Invalid connection type (ConnectionType):  2 "},
        {ConnectionParseError::invalid_connection_type,
         "облачный",
         L"Invalid connection type (ConnectionType): облачный"},
        {ConnectionParseError::invalid_ip_address, "1.2.3",
         L"Invalid IP address (IpAddress): 1.2.3"},
        {static_cast<ConnectionParseError>(6), "x", L""},
        {static_cast<ConnectionParseError>(-1), "x", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.error));
        const ConnectionParseResult result{std::nullopt, c.error, c.detail};
        EXPECT_EQ(c.english, ConnectionParametersParser::format_error(result));
    }

    // The text follows the locale at the time of the call, not that at the time of the parse. Only
    // the fixed part is translated and the detail stays the same.
    Locale::set_locale(std::wstring_view(L"ru"));
    const ConnectionParseResult bad_type{
        std::nullopt, ConnectionParseError::invalid_connection_type, "2"};
    EXPECT_EQ(L"Недопустимый тип подключения (ConnectionType): 2",
              ConnectionParametersParser::format_error(bad_type));
}

// Unlike a parse, the overlay reports no error. A field that is absent, or a type or address that
// is not accepted, leaves the stored value alone.
TEST_F(ConnectionParametersParserTest, ApplyOptionalFieldsOverlaysOnlyWhatParses)
{
    // Type, logging and address all differ from the parser's defaults, so a field wrongly reset to
    // its default shows up as a mismatch.
    const DriverParameters stored{L"AB12-CD34", kCloud, true, "10.0.0.1"};
    struct Case {
        const char* name;
        std::string elements;
        Expected expected;
    };
    const Case cases[] = {
        {"nothing present keeps everything", "", {L"AB12-CD34", kCloud, true, "10.0.0.1"}},
        {"all three replaced",
         param("ConnectionType", "direct") + param("EventLogging", "0") +
             param("IpAddress", " 192.168.1.2 "),
         {L"AB12-CD34", kDirect, false, "192.168.1.2"}},
        {"an unaccepted connection type keeps the old one", param("ConnectionType", "9"),
         {L"AB12-CD34", kCloud, true, "10.0.0.1"}},
        {"an unrecognised logging value switches it off", param("EventLogging", "on"),
         {L"AB12-CD34", kCloud, false, "10.0.0.1"}},
        {"an empty address clears it", param("IpAddress", ""),
         {L"AB12-CD34", kCloud, true, std::nullopt}},
        {"a bad address keeps the old one", param("IpAddress", "300.1.1.1"),
         {L"AB12-CD34", kCloud, true, "10.0.0.1"}},
        {"DeviceID is not read", param("DeviceID", "0000-0001"),
         {L"AB12-CD34", kCloud, true, "10.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call changes its argument in place, so each row starts from a fresh copy.
        DriverParameters parameters = stored;
        const ExactBytes exact(settings(c.elements));
        ConnectionParametersParser::apply_optional_fields(parameters, exact.view());
        EXPECT_EQ(c.expected.device_id, parameters.device_id);
        EXPECT_EQ(c.expected.connection_type, parameters.connection_type);
        EXPECT_EQ(c.expected.event_logging, parameters.event_logging);
        EXPECT_EQ(c.expected.ip_address, parameters.ip_address);
    }
}

// Whatever the bytes, the parse ends in a record or one failure kind, and the record it gives
// is one the rest of the driver can trust.
void expect_consistent(std::string_view xml)
{
    const ExactBytes exact(xml);
    const ConnectionParseResult result = ConnectionParametersParser::parse_with_error(exact.view());
    // The kinds run from 0 to 5, so a new failure kind needs the upper bound below raised.
    const int kind = static_cast<int>(result.error);
    ASSERT_GE(kind, 0);
    ASSERT_LE(kind, 5);
    // A record is present exactly when there is no error, so callers may test either one.
    EXPECT_EQ(result.error == ConnectionParseError::none, result.parameters.has_value());
    // For these two kinds the detail depends on the input bytes and cannot be predicted here; for
    // the rest it must be empty.
    const bool has_detail = result.error == ConnectionParseError::invalid_connection_type ||
                            result.error == ConnectionParseError::invalid_ip_address;
    if (!has_detail) {
        EXPECT_EQ("", result.detail);
    }
    if (result.parameters) {
        // The validity check takes UTF-8 while the record holds wide text, so the identifier is
        // converted back first.
        EXPECT_TRUE(zentravik::is_valid_device_id(
            zentravik::infra::wide_to_utf8(result.parameters->device_id)));
    }
    // An empty message must mean success and nothing else, or a failure would reach the user
    // without a text.
    EXPECT_EQ(result.error == ConnectionParseError::none,
              ConnectionParametersParser::format_error(result).empty());
    // The results of this call and the overlay below are not compared. They run so that a crash or
    // a read past the exact copy would show on the same bytes.
    ConnectionParametersParser::event_logging_from_xml(exact.view());
    DriverParameters overlay;
    ConnectionParametersParser::apply_optional_fields(overlay, exact.view());
}

// First every prefix of a valid document, then random edits of it, must pass expect_consistent.
TEST_F(ConnectionParametersParserTest, AnyByteStringEndsInARecordOrAFailureKind)
{
    // Mixes both quote styles, blanks around equals signs, an unclosed element, a DefaultValue
    // after Value and Cyrillic text, so that cuts and edits land in many different situations.
    const std::string valid = settings(
        "<Parameter Name=\"DeviceID\" Value=\" ab12-cd34 \" DefaultValue=''/>\n" +
        param("ConnectionType", "Облачный сервис") +
        "\n<Parameter Name = 'EventLogging' Value = 'да'>\n" +
        param("IpAddress", " 10.0.0.5 "));
    expect_parameters({L"AB12-CD34", kCloud, true, "10.0.0.5"}, parse(valid));

    // Runs from no bytes up to and including the whole text. Some cuts fall in the middle of a
    // two-byte Cyrillic letter and leave broken UTF-8.
    for (std::size_t length = 0; length <= valid.size(); ++length) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        expect_consistent(std::string_view(valid).substr(0, length));
    }

    // Mutations that hit the bytes the search keys on more often than random ones would.
    const std::string keys = "<>=\"' \t\r\n\v\f.-0129aAPNV\x80\xD0\xFF";
    RandomBytes random(8);
    for (int round = 0; round < 3000; ++round) {
        std::string mutated = valid;
        const unsigned edits = 1 + random.below(6);
        // Erasing can use up the whole text, and then there is no position left to edit, so the
        // loop stops.
        for (unsigned e = 0; e < edits && !mutated.empty(); ++e) {
            const std::size_t at = random.below(static_cast<unsigned>(mutated.size()));
            switch (random.below(4)) {
            case 0: mutated[at] = keys[random.below(static_cast<unsigned>(keys.size()))]; break;
            case 1: mutated[at] = random.next(1)[0]; break;
            // The count may run past the end, as std::string::erase cuts it off there; only the
            // position has to lie inside the text.
            case 2: mutated.erase(at, 1 + random.below(8)); break;
            default: mutated.insert(at, random.next(1 + random.below(4))); break;
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        expect_consistent(mutated);
        // One bad round is enough to look into, and its number is in the trace. A failure among
        // the prefixes above also ends this loop after its first round.
        if (::testing::Test::HasFailure()) break;
    }
}

// Inputs built so that a search restarting from the start of each element or attribute would
// take quadratic time; at this size that would not finish within the test program's limit.
TEST_F(ConnectionParametersParserTest, LongAdversarialInputsEndInALinearScan)
{
    constexpr std::size_t kRepeats = 200000;
    // Reserves the full size first, so building the text does not add repeated copying.
    // "<Parameter " is 11 bytes and gives 2,200,000.
    auto repeat = [](const std::string& piece) {
        std::string text;
        text.reserve(piece.size() * kRepeats);
        for (std::size_t i = 0; i < kRepeats; ++i) text += piece;
        return text;
    };
    struct Case {
        const char* name;
        std::string xml;
        ConnectionParseError error;
    };
    // The element wanted comes last, is never completed or is itself huge, so the search has to
    // cross the whole text. In the last row the quote is still open when the tag ends, so the
    // address counts as absent, and since it is optional the parse succeeds.
    const Case cases[] = {
        {"openings without a closing >", repeat("<Parameter "),
         ConnectionParseError::missing_device_id},
        {"one huge tag of bare names", "<Parameter " + repeat("Name ") + ">",
         ConnectionParseError::missing_device_id},
        {"one huge tag of unquoted values", "<Parameter " + repeat("Name=x ") + ">",
         ConnectionParseError::missing_device_id},
        {"many elements with other names",
         repeat(param("Other", "1")) + param("DeviceID", "AB12-CD34"), ConnectionParseError::none},
        {"a long address",
         with_id("<Parameter Name=\"IpAddress\" Value=\"" + repeat("1.") + "\">"),
         ConnectionParseError::invalid_ip_address},
        {"a value that never closes",
         with_id("<Parameter Name=\"IpAddress\" Value=\"" + repeat("1.") + ">"),
         ConnectionParseError::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the kind is compared. The real check is that the call returns in time.
        EXPECT_EQ(c.error, parse(c.xml).error);
    }
}

}  // namespace
