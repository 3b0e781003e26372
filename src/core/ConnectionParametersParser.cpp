/*
 * Pulls the connection settings out of the XML text with substring searches and checks them one by
 * one. A lookup finds the Parameter element by its Name and returns a view of the raw Value, which
 * is then compared or converted by the rules of that setting. The strict path stops at the first
 * rejected setting and reports an error code; the overlay path skips rejected values and changes
 * an existing record. No state is kept between calls. The views point into the caller's XML, which
 * must stay alive while they are used.
 */
#include "core/ConnectionParametersParser.h"

#include "infra/Locale.h"
#include "infra/TextConversion.h"
#include "zentravik/DeviceId.h"

#include <cstddef>
#include <cstdint>

namespace zentravik::protocol {

namespace {

using infra::equal_ignoring_ascii_case;

// Also matches the start of longer names such as <Parameters; a tag like that is passed over
// unless it carries a matching Name.
constexpr std::string_view kParameterOpen = "<Parameter";

// The Russian spellings, compared byte for byte (so their capitalisation matters).
constexpr std::string_view kCloudRussian = "Облачный сервис";
constexpr std::string_view kDirectRussian = "Прямое подключение";
constexpr std::string_view kDirectRussianAlternative = "Прямое взаимодействие";
constexpr std::string_view kYesRussian = "да";

constexpr infra::MessageId kParametersNotSet{31};
constexpr infra::MessageId kDeviceIdMissing{32};
constexpr infra::MessageId kDeviceIdInvalid{33};
constexpr infra::MessageId kConnectionTypeInvalid{34};
constexpr infra::MessageId kIpAddressInvalid{35};

// The six ASCII white-space bytes; nothing above 0x7F counts.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

void trim(std::string_view& text)
{
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
}

std::string_view trimmed(std::string_view text)
{
    trim(text);
    return text;
}

std::size_t skip_space(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos;
}

// The attribute name is found as a plain substring, so DefaultValue counts as Value when it
// comes first; configurations already depend on this.
std::optional<std::string_view> read_quoted_attribute(std::string_view tag, std::string_view name)
{
    std::size_t offset = 0;
    while (true) {
        const std::size_t match = tag.find(name, offset);
        if (match == std::string_view::npos) return std::nullopt;
        std::size_t pos = skip_space(tag, match + name.size());
        if (pos >= tag.size() || tag[pos] != '=') {
            // No equals sign follows, so this hit was part of something else: with Name="ValueX"
            // Value="1" the first hit for Value is followed by X, and the search goes on to the
            // second.
            offset = match + 1;
            continue;
        }
        pos = skip_space(tag, pos + 1);
        if (pos >= tag.size()) return std::nullopt;
        const char quote = tag[pos];
        if (quote != '"' && quote != '\'') {
            // An unquoted value is skipped, not accepted: Value=5 Value="6" yields 6.
            offset = pos + 1;
            continue;
        }
        // Only the same kind of quote closes the value, so the other kind may appear inside it. A
        // missing close ends the search with no value.
        const std::size_t close = tag.find(quote, pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return tag.substr(pos + 1, close - pos - 1);
    }
}

// Only the first element with a matching Name is looked at, even when it has no Value.
std::optional<std::string_view> find_parameter_value(std::string_view xml, std::string_view name)
{
    std::size_t offset = 0;
    while (true) {
        const std::size_t open = xml.find(kParameterOpen, offset);
        if (open == std::string_view::npos) return std::nullopt;
        // The first '>' ends the tag, even one inside quotes, so a Value containing it is cut
        // before its closing quote and reads as absent.
        const std::size_t close = xml.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view tag = xml.substr(open, close - open + 1);
        const auto found_name = read_quoted_attribute(tag, "Name");
        // Parameter names ignore ASCII case, while the attribute names Name and Value must match
        // exactly.
        if (found_name && equal_ignoring_ascii_case(*found_name, name)) {
            return read_quoted_attribute(tag, "Value");
        }
        offset = close + 1;
    }
}

// Whatever is not listed here counts as false. The text is compared untrimmed, so a value with
// surrounding blanks is false too.
bool parse_bool(std::string_view text)
{
    return text == "1" || equal_ignoring_ascii_case(text, "true") || equal_ignoring_ascii_case(text, "yes") ||
           text == kYesRussian;
}

// Reads "-?digits" from the start, ignoring what follows, the number cut at the first blank,
// tab, CR or LF; no value without a digit or when the number leaves the signed 32-bit range.
std::optional<std::int32_t> leading_integer(std::string_view text)
{
    const std::size_t cut = text.find_first_of(" \t\r\n");
    if (cut != std::string_view::npos) text = text.substr(0, cut);
    bool negative = false;
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '-') {
        negative = true;
        ++pos;
    }
    if (pos >= text.size() || !is_digit(text[pos])) return std::nullopt;
    // The negative range reaches one further: -2147483648 is accepted and 2147483648 is not.
    const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
    std::int64_t magnitude = 0;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
        magnitude = magnitude * 10 + (text[pos] - '0');
        // Checking after each digit keeps the 64-bit magnitude from overflowing on a long run of
        // digits.
        if (magnitude > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Tries the exact spellings first and then the leading number, so "1.5" and "01" give Direct, "0
// abc" gives Cloud and "2" gives no value. A blank value is Direct, not an error.
std::optional<ConnectionType> parse_connection_type(std::string_view text)
{
    trim(text);
    if (text.empty()) return ConnectionType::Direct;
    if (text == "0" || text == "0.0" || equal_ignoring_ascii_case(text, "cloud") ||
        text == kCloudRussian) {
        return ConnectionType::Cloud;
    }
    if (text == "1" || text == "1.0" || equal_ignoring_ascii_case(text, "direct") ||
        text == kDirectRussian || text == kDirectRussianAlternative) {
        return ConnectionType::Direct;
    }
    const auto number = leading_integer(text);
    if (number == 0) return ConnectionType::Cloud;
    if (number == 1) return ConnectionType::Direct;
    return std::nullopt;
}

// A part is 1 to 3 bytes of "-?digits" with a value 0 to 255, so "-0" and "010" pass.
bool is_ipv4_part(std::string_view part)
{
    // Three bytes at most also keep value within int; "256" passes this test and fails the range
    // check at the end.
    if (part.empty() || part.size() > 3) return false;
    const bool negative = part.front() == '-';
    const std::string_view digits = negative ? part.substr(1) : part;
    if (digits.empty()) return false;
    int value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return value <= 255 && (!negative || value == 0);
}

// The address is kept as typed, not re-formatted.
std::optional<std::string> parse_ipv4_address(std::string_view text)
{
    trim(text);
    if (text.empty()) return std::nullopt;
    std::string_view rest = text;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = rest.find('.');
        const bool last = part == 3;
        // A dot must follow each of the first three parts and none the fourth: "1.2.3" fails at
        // the third part for lack of a dot, "1.2.3.4.5" at the fourth for having one.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        if (!is_ipv4_part(rest.substr(0, dot))) return std::nullopt;
        if (!last) rest.remove_prefix(dot + 1);
    }
    return std::string(text);
}

ConnectionParseResult failure(ConnectionParseError error, std::string detail = {})
{
    return {std::nullopt, error, std::move(detail)};
}

}  // namespace

// DeviceID is checked before the other settings, so its errors hide theirs. An absent optional
// setting keeps the value DriverParameters starts with.
ConnectionParseResult ConnectionParametersParser::parse_with_error(std::string_view xml)
{
    if (xml.empty()) return failure(ConnectionParseError::empty_xml);
    DriverParameters parameters;

    const auto device_id = find_parameter_value(xml, "DeviceID");
    if (!device_id) return failure(ConnectionParseError::missing_device_id);
    const std::string_view id_text = trimmed(*device_id);
    // An identifier of blanks only counts as missing, not invalid, so is_missing_device_id_error
    // is true for it.
    if (id_text.empty()) return failure(ConnectionParseError::missing_device_id);
    const auto normalized = normalize_device_id(id_text);
    if (!normalized) return failure(ConnectionParseError::invalid_device_id);
    parameters.device_id = infra::utf8_to_wide(*normalized);

    if (const auto raw = find_parameter_value(xml, "ConnectionType")) {
        const auto type = parse_connection_type(*raw);
        if (!type) return failure(ConnectionParseError::invalid_connection_type, std::string(*raw));
        parameters.connection_type = *type;
    }

    if (const auto raw = find_parameter_value(xml, "EventLogging")) {
        parameters.event_logging = parse_bool(*raw);
    }

    if (const auto raw = find_parameter_value(xml, "IpAddress")) {
        const std::string_view address = trimmed(*raw);
        // A blank address is the same as none: ip_address stays empty and no error is raised.
        if (!address.empty()) {
            auto parsed = parse_ipv4_address(address);
            if (!parsed) {
                return failure(ConnectionParseError::invalid_ip_address, std::string(address));
            }
            parameters.ip_address = std::move(parsed);
        }
    }

    return {std::move(parameters), ConnectionParseError::none, {}};
}

std::optional<DriverParameters> ConnectionParametersParser::parse(std::string_view xml)
{
    return parse_with_error(xml).parameters;
}

bool ConnectionParametersParser::event_logging_from_xml(std::string_view xml)
{
    const auto raw = find_parameter_value(xml, "EventLogging");
    return raw && parse_bool(*raw);
}

bool ConnectionParametersParser::is_missing_device_id_error(const ConnectionParseResult& result)
{
    return result.error == ConnectionParseError::missing_device_id;
}

std::wstring ConnectionParametersParser::format_error(const ConnectionParseResult& result)
{
    switch (result.error) {
    case ConnectionParseError::empty_xml: return infra::Locale::get(kParametersNotSet);
    case ConnectionParseError::missing_device_id: return infra::Locale::get(kDeviceIdMissing);
    case ConnectionParseError::invalid_device_id: return infra::Locale::get(kDeviceIdInvalid);
    case ConnectionParseError::invalid_connection_type:
        // This message and the one for the address take the rejected text, which failure() stored
        // in detail, as an argument.
        return infra::Locale::format(kConnectionTypeInvalid, result.detail);
    case ConnectionParseError::invalid_ip_address:
        return infra::Locale::format(kIpAddressInvalid, result.detail);
    case ConnectionParseError::none: break;
    }
    return {};
}

// Unlike parse_with_error, a blank IpAddress clears an address the record already had, while an
// invalid one leaves it. A present EventLogging overwrites the field in any case, because
// parse_bool rejects nothing, and a blank ConnectionType sets Direct. A setting that is absent
// changes nothing.
void ConnectionParametersParser::apply_optional_fields(DriverParameters& parameters,
                                                       std::string_view xml)
{
    if (const auto raw = find_parameter_value(xml, "ConnectionType")) {
        if (const auto type = parse_connection_type(*raw)) parameters.connection_type = *type;
    }
    if (const auto raw = find_parameter_value(xml, "EventLogging")) {
        parameters.event_logging = parse_bool(*raw);
    }
    if (const auto raw = find_parameter_value(xml, "IpAddress")) {
        const std::string_view address = trimmed(*raw);
        if (address.empty()) {
            parameters.ip_address.reset();
        } else if (auto parsed = parse_ipv4_address(address)) {
            parameters.ip_address = std::move(parsed);
        }
    }
}

}  // namespace zentravik::protocol
