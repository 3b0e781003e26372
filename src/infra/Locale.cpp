/*
 * Turns message numbers and driver error codes into Russian or English text, according to one
 * process-wide setting that starts as Russian. Lookups end in get(), which searches the table by
 * id and falls back to the unknown-error row; format() appends a tail to that text, and
 * description() first maps an error code to a row. The setting is read at each call, so a change
 * of locale affects later texts but not strings already returned.
 */
#include "infra/Locale.h"

#include "infra/TextConversion.h"

namespace zentravik::infra {

namespace {

constexpr int kRussian = 0;
constexpr int kEnglish = 1;
// This row has to stay in the table: get() uses it as the last resort and does not check for null
// again after looking it up.
constexpr MessageId kUnknownErrorRow{5};

int g_active_locale = kRussian;

// Folds only A to Z and leaves other characters as they are, so the result does not depend on the
// C library's locale.
wchar_t to_lower_ascii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Compares ids instead of indexing the array, so a number outside the table, such as 48 or -1,
// gives nullptr rather than a read past the end. The first matching row wins if an id is repeated.
const MessageEntry* find_row(MessageId id)
{
    for (const MessageEntry& entry : kMessages) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

}  // namespace

// Read as UTF-8 source: the non-ASCII texts are literal characters, not escapes.
const MessageEntry kMessages[48] = {
    {MessageId{0}, L"Неверно указано имя параметра",
     L"Invalid parameter name"},
    {MessageId{1}, L"Не удалось подключить оборудование",
     L"Failed to connect equipment"},
    {MessageId{2}, L"Не удалось выполнить тестирование оборудования",
     L"Failed to test equipment"},
    {MessageId{3}, L"Не удалось выгрузить таблицу на устройство",
     L"Failed to upload table to the device"},
    {MessageId{4}, L"Не удалось загрузить таблицу с устройства",
     L"Failed to download table from the device"},
    {MessageId{5}, L"Неизвестная ошибка",
     L"Unknown error"},
    {MessageId{6}, L"Неверный идентификатор приложения (DeviceID)",
     L"Invalid application identifier (DeviceID)"},
    {MessageId{7}, L"Не задан идентификатор приложения (DeviceID)",
     L"Application identifier (DeviceID) is not set"},
    {MessageId{8}, L"Устройство не подключено",
     L"Device is not connected"},
    {MessageId{9}, L"Некорректный IP-адрес устройства",
     L"Invalid device IP address"},
    {MessageId{10}, L"Сетевой адрес устройства не определён",
     L"Device network address is not defined"},
    {MessageId{11}, L"Не удалось отправить UDP-пакет",
     L"Failed to send UDP packet"},
    {MessageId{12}, L"Таймаут ожидания UDP-ответа",
     L"UDP response timed out"},
    {MessageId{13}, L"Таймаут ACK фрагмента UDP",
     L"UDP fragment ACK timed out"},
    {MessageId{14}, L"Приложение на устройстве не поддерживает UDP v2.1. Обновите приложение.",
     L"The device app does not support UDP v2.1. Update the app."},
    {MessageId{15}, L"Устройство «Зентравик» не найдено в сети",
     L"Zentravik device was not found on the network"},
    {MessageId{16}, L"Некорректный ответ устройства",
     L"Invalid device response"},
    {MessageId{17}, L"Ошибка устройства",
     L"Device error"},
    {MessageId{18}, L"Получен неожиданный ответ устройства (ожидались данные)",
     L"Unexpected device response (data expected)"},
    {MessageId{19}, L"Получен неожиданный ответ устройства (ожидалось подтверждение)",
     L"Unexpected device response (acknowledgement expected)"},
    {MessageId{20}, L"Неверный HTTP URL",
     L"Invalid HTTP URL"},
    {MessageId{21}, L"Не удалось определить адрес сервера",
     L"Failed to resolve server address"},
    {MessageId{22}, L"Не удалось установить соединение с сервером",
     L"Failed to connect to server"},
    {MessageId{23}, L"Не удалось отправить HTTP-запрос",
     L"Failed to send HTTP request"},
    {MessageId{24}, L"Не удалось получить HTTP-ответ",
     L"Failed to receive HTTP response"},
    {MessageId{25}, L"Некорректный HTTP-ответ",
     L"Invalid HTTP response"},
    {MessageId{26}, L"Облачный сервис недоступен",
     L"Cloud service is unavailable"},
    {MessageId{27}, L"Облачный сервис доступен",
     L"Cloud service is available"},
    {MessageId{28}, L"Ошибка выгрузки в облако",
     L"Failed to upload to the cloud"},
    {MessageId{29}, L"Ошибка загрузки из облака",
     L"Failed to download from the cloud"},
    {MessageId{30}, L"HTTP-клиент недоступен (облачный транспорт отключён при сборке)",
     L"HTTP client is unavailable (cloud transport disabled at build time)"},
    {MessageId{31}, L"Параметры подключения не заданы",
     L"Connection parameters are not set"},
    {MessageId{32}, L"В параметрах подключения не указан DeviceID",
     L"DeviceID is missing in connection parameters"},
    {MessageId{33}, L"Неверный идентификатор приложения (DeviceID): ожидается формат XXXX-XXXX (латинские буквы A–F и цифры 0–9)",
     L"Invalid application identifier (DeviceID): expected format XXXX-XXXX (Latin letters A–F and digits 0–9)"},
    {MessageId{34}, L"Недопустимый тип подключения (ConnectionType): ",
     L"Invalid connection type (ConnectionType): "},
    {MessageId{35}, L"Недопустимый IP-адрес (IpAddress): ",
     L"Invalid IP address (IpAddress): "},
    {MessageId{36}, L"Не удалось прочитать XML с параметрами подключения",
     L"Failed to read connection parameters XML"},
    {MessageId{37}, L"Зентравик:Приложение сбора данных",
     L"Zentravik: Data Collection App"},
    {MessageId{38}, L"Драйвер мобильного приложения сбора данных «Зентравик»",
     L"Driver for the Zentravik mobile data collection application"},
    {MessageId{39}, L"Параметры",
     L"Parameters"},
    {MessageId{40}, L"Параметры подключения",
     L"Connection parameters"},
    {MessageId{41}, L"Идентификатор приложения",
     L"Application identifier"},
    {MessageId{42}, L"Тип подключения",
     L"Connection type"},
    {MessageId{43}, L"IP-адрес",
     L"IP address"},
    {MessageId{44}, L"Логирование событий",
     L"Event logging"},
    {MessageId{45}, L"Облачный сервис",
     L"Cloud service"},
    {MessageId{46}, L"Прямое подключение",
     L"Direct connection"},
    {MessageId{47}, L"В режиме прямого подключения укажите IP-адрес устройства, чтобы ускорить соединение.",
     L"In direct connection mode, specify the device IP address to connect faster."},
};

// The first two letters decide, whatever their case: "RU", "ru_RU" and "rus" select Russian.
// Everything that does not begin with them, such as "en", "de" or an empty code, selects English,
// so an unrecognised language does not keep the previous setting.
void Locale::set_locale(std::wstring_view code)
{
    std::wstring lowered(code);
    for (wchar_t& c : lowered) c = to_lower_ascii(c);
    const std::wstring_view view(lowered);
    // substr() shortens the count to what is there, so a code of zero or one character is compared
    // without an exception and ends as English.
    const bool russian = view.substr(0, 2) == L"ru" || view == L"rus";
    g_active_locale = russian ? kRussian : kEnglish;
}

// Widens unit by unit without joining surrogate pairs, which is enough because the choice depends
// on ASCII letters alone. The wide overload then does the folding and the comparison, so both
// forms of a code give the same answer.
void Locale::set_locale(std::u16string_view code)
{
    std::wstring widened;
    widened.reserve(code.size());
    for (char16_t unit : code) widened.push_back(static_cast<wchar_t>(unit));
    set_locale(std::wstring_view(widened));
}

int Locale::active()
{
    return g_active_locale;
}

void Locale::reset_for_tests()
{
    g_active_locale = kRussian;
}

// Returns its own copy of the text in the language active now. For example, id 99 has no row, so
// row 5 is used, and with English active the result is "Unknown error".
std::wstring Locale::get(MessageId id)
{
    const MessageEntry* entry = find_row(id);
    if (entry == nullptr) entry = find_row(kUnknownErrorRow);
    return g_active_locale == kRussian ? entry->russian : entry->english;
}

// Nothing is put between the text and the tail, so a row meant to take one has to end with its own
// separator. Row 34 does: in English with the tail "7" it gives "Invalid connection type
// (ConnectionType): 7".
std::wstring Locale::format(MessageId id, std::wstring_view tail)
{
    std::wstring text = get(id);
    text.append(tail);
    return text;
}

// Takes the tail as UTF-8. The view refers to a temporary wide string, which lives until the end
// of the full expression; that is long enough because the called overload copies the tail into its
// result before returning.
std::wstring Locale::format(MessageId id, const std::string& tail)
{
    return format(id, std::wstring_view(utf8_to_wide(tail)));
}

// None gives an empty text rather than a message, while a code without a case leaves the switch
// and gets the unknown-error text. A new error code therefore needs a case here as well as a row
// in the table.
std::wstring Locale::description(DriverErrorCode code)
{
    switch (code) {
    case DriverErrorCode::None: return {};
    case DriverErrorCode::InvalidParameter: return get(MessageId{0});
    case DriverErrorCode::ConnectFailed: return get(MessageId{1});
    case DriverErrorCode::TestFailed: return get(MessageId{2});
    case DriverErrorCode::UploadFailed: return get(MessageId{3});
    case DriverErrorCode::ExchangeFailed: return get(MessageId{4});
    }
    return get(kUnknownErrorRow);
}

// Follows the active locale, because the lookup is the same one that Locale uses.
std::wstring ErrorRegistry::description(DriverErrorCode code)
{
    return Locale::description(code);
}

// Gives the description as UTF-8, the form in which Logger::log_driver_error() joins it to the
// rest of a record.
std::string ErrorRegistry::narrow_description(DriverErrorCode code)
{
    return wide_to_utf8(description(code));
}

}  // namespace zentravik::infra
