/*
 * Supplies the three XML texts that 1C reads from an equipment driver. A request for a localised
 * text goes from its public function to a cache that compares the active locale with the one it
 * was filled for, and runs the builder only on a mismatch. The builders join fixed markup with
 * escaped message texts. Callers get views into static storage, not copies, and the caches have no
 * lock of their own, so they rely on requests that do not overlap.
 */
#include "addin/Descriptions.h"

#include "infra/Locale.h"
#include "infra/LogPath.h"
#include "infra/TextConversion.h"

#include <string>
#include <utility>

namespace zentravik::addin {

namespace {

// Fills both version attributes. It goes into the XML unescaped, so it must stay free of
// ampersands, angle brackets and double quotes.
constexpr char kVersion[] = "2.1.4.15";

constexpr wchar_t kAdditionalActions[] =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    L"<Actions/>";

// For attribute values and element texts alike; ">" and the apostrophe stay as they are.
std::wstring escape_xml(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just written is not escaped again:
    // a<b&c becomes a&lt;b&amp;c.
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Escaping happens here, so a quotation mark in a translated text cannot end the attribute it is
// placed in.
std::wstring localized_xml(int id)
{
    return escape_xml(infra::Locale::get(infra::MessageId{id}));
}

std::wstring build_driver_description_xml()
{
    const std::wstring version = infra::utf8_to_wide(kVersion);
    // The path goes through UTF-8 rather than the narrow system encoding, so letters outside ASCII
    // survive.
    const std::wstring log_path = escape_xml(infra::utf8_to_wide(infra::default_log_path().u8string()));
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           L"<DriverDescription\n"
           L"    Name=\"" + localized_xml(37) + L"\"\n"
           L"    Description=\"" + localized_xml(38) + L"\"\n"
           L"    EquipmentType=\"DataCollectionTerminal\"\n"
           L"    IntegrationComponent=\"false\"\n"
           L"    MainDriverInstalled=\"true\"\n"
           L"    DriverVersion=\"" + version + L"\"\n"
           L"    IntegrationComponentVersion=\"" + version + L"\"\n"
           L"    LogIsEnabled=\"true\"\n"
           L"    LogPath=\"" + log_path + L"\"\n"
           L"    DownloadURL=\"\"/>";
}

// Only captions, item texts and the description depend on the language; names, types, values and
// defaults are fixed.
std::wstring build_equipment_parameters_xml()
{
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           L"<Settings>\n"
           L"  <Page Caption=\"" + localized_xml(39) + L"\">\n"
           L"    <Group Caption=\"" + localized_xml(40) + L"\">\n"
           L"      <Parameter Name=\"DeviceID\" Caption=\"" + localized_xml(41) + L"\"\n"
           L"                 TypeValue=\"String\" FieldFormat=\"\" DefaultValue=\"FFFF-FFFF\"/>\n"
           L"      <Parameter Name=\"ConnectionType\" Caption=\"" + localized_xml(42) + L"\"\n"
           L"                 TypeValue=\"Number\" DefaultValue=\"0\">\n"
           L"        <ChoiceList>\n"
           L"          <Item Value=\"0\">" + localized_xml(45) + L"</Item>\n"
           L"          <Item Value=\"1\">" + localized_xml(46) + L"</Item>\n"
           L"        </ChoiceList>\n"
           L"      </Parameter>\n"
           L"      <Parameter Name=\"IpAddress\" Caption=\"" + localized_xml(43) + L"\"\n"
           L"                 TypeValue=\"String\" FieldFormat=\"\" DefaultValue=\"\" Description=\"" +
           localized_xml(47) + L"\"/>\n"
           L"    </Group>\n"
           L"    <Parameter Name=\"EventLogging\" Caption=\"" + localized_xml(44) + L"\"\n"
           L"               TypeValue=\"Boolean\" DefaultValue=\"false\"/>\n"
           L"  </Page>\n"
           L"</Settings>";
}

// One language is cached: a text is rebuilt on its first request after a change of language.
// The language starts at 0 with an empty text, so the first request builds it too.
template <std::wstring (*Build)()>
std::wstring& cached_xml_for_active_locale()
{
    // Each Build instantiation has its own pair of statics, so the two texts never evict each
    // other.
    static int cached_locale;
    static std::wstring cached_xml;
    const int active = infra::Locale::active();
    // The emptiness test matters when the active locale is 0: the numbers already match on the
    // first request, though nothing has been built.
    if (active == cached_locale && !cached_xml.empty()) return cached_xml;
    // Built before either static changes, so a failed build keeps the pair consistent.
    std::wstring built = Build();
    cached_locale = active;
    cached_xml = std::move(built);
    return cached_xml;
}

// Returns a reference because the public function makes a view of it; a view of a returned copy
// would dangle.
std::wstring& cached_driver_description()
{
    return cached_xml_for_active_locale<build_driver_description_xml>();
}

std::wstring& cached_equipment_parameters()
{
    return cached_xml_for_active_locale<build_equipment_parameters_xml>();
}

}  // namespace

std::wstring_view driver_description_xml()
{
    return cached_driver_description();
}

std::wstring_view equipment_parameters_xml()
{
    return cached_equipment_parameters();
}

std::wstring_view additional_actions_xml()
{
    return kAdditionalActions;
}

}  // namespace zentravik::addin
