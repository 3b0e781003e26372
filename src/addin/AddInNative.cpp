/*
 * Presents the driver to 1C as a native component: it names the class, describes the methods and
 * passes calls on to the driver's code. 1C looks a method up by name with FindMethod and then uses
 * the returned number, a row of kMethods, in the other method queries and in the calls. CallAsProc
 * and CallAsFunc both lead to call_method through guarded, which keeps exceptions from reaching
 * the host. Extension and method names are returned in host memory, so setMemManager must come
 * before they are requested.
 */
#include "addin/AddInNative.h"

#include "addin/EquipmentDriverFacade.h"
#include "infra/Locale.h"

#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace {

using UnitView = std::basic_string_view<WCHAR_T>;

constexpr long kComponentInfo = 2000;

// Built when the library is loaded, before any entry point can be called.
const std::basic_string<WCHAR_T> g_class_names = {'C', 'A', 'd', 'd', 'I', 'n', 'N', 'a', 't', 'i', 'v', 'e'};

#if defined(_WIN32)
// WCHAR_T is a 16-bit unit on every platform. Windows wchar_t literals fit that, but elsewhere
// wchar_t is usually 32 bits wide, so char16_t literals are used.
#define ADDIN_TEXT(text) L##text
#else
#define ADDIN_TEXT(text) u##text
#endif

constexpr UnitView kExtensionName = ADDIN_TEXT("ZentravikEquipmentNative");

// True when name begins with row: unit for unit, the terminator not compared. A shorter name
// ends in a zero unit, which no row unit equals, so nothing past it is read.
bool starts_with(const WCHAR_T* name, UnitView row)
{
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (name[i] != row[i]) return false;
    }
    return true;
}

bool valid_method(long method)
{
    // The unsigned cast lets one comparison reject both ends: -1 becomes the largest unsigned long
    // and fails just as MethodCount does.
    return static_cast<unsigned long>(method) < static_cast<unsigned long>(CAddInNative::MethodCount);
}

// A copy of text in a block from the host's memory manager, which the host frees.
WCHAR_T* host_copy(IMemoryManager* manager, UnitView text)
{
    void* block = nullptr;
    // One unit more than the text, for the terminator that the view does not count: "UploadTable"
    // has 11 units and takes 24 bytes.
    const unsigned long bytes = static_cast<unsigned long>((text.size() + 1) * sizeof(WCHAR_T));
    if (!manager->AllocMemory(&block, bytes) || block == nullptr) return nullptr;
    auto* units = static_cast<WCHAR_T*>(block);
    std::memcpy(units, text.data(), text.size() * sizeof(WCHAR_T));
    units[text.size()] = 0;
    return units;
}

// The exception boundary towards 1C: a failure that escapes the driver's code fails the call
// and becomes the last error, as far as memory allows.
template <typename Call>
bool guarded(Call call) noexcept
{
    try {
        return call();
    } catch (...) {
        // Recording the error can itself throw, for example when memory is short. Without this
        // inner try the exception would leave a noexcept function and end the host process.
        try {
            zentravik::addin::facade().set_last_error(
                zentravik::addin::error_from_exception(std::current_exception()));
        } catch (...) {
        }
        return false;
    }
}

void apply_locale(const WCHAR_T* code)
{
    // A null code leaves the language unchanged.
    if (code == nullptr) return;
    try {
        zentravik::infra::Locale::set_locale(UnitView(code));
    } catch (...) {
        // Only an allocation can fail here; the language then stays as it was.
    }
}

}  // namespace

// A row's position is the method's number, so reordering rows changes what callers' numbers mean.
// Each row holds the English name, the Russian name, the parameter count and whether a value is
// returned.
const MethodRow kMethods[CAddInNative::MethodCount] = {
    {ADDIN_TEXT("GetInterfaceRevision"), ADDIN_TEXT("ПолучитьРевизиюИнтерфейса"), 0, true},
    {ADDIN_TEXT("GetDescription"), ADDIN_TEXT("ПолучитьОписание"), 1, true},
    {ADDIN_TEXT("GetLastError"), ADDIN_TEXT("ПолучитьОшибку"), 1, true},
    {ADDIN_TEXT("EquipmentParameters"), ADDIN_TEXT("ПараметрыОборудования"), 2, true},
    {ADDIN_TEXT("ConnectEquipment"), ADDIN_TEXT("ПодключитьОборудование"), 3, true},
    {ADDIN_TEXT("DisconnectEquipment"), ADDIN_TEXT("ОтключитьОборудование"), 1, true},
    {ADDIN_TEXT("EquipmentTest"), ADDIN_TEXT("ТестированиеОборудования"), 4, true},
    {ADDIN_TEXT("SetApplicationInformation"), ADDIN_TEXT("УстановитьИнформациюПриложения"), 1, true},
    {ADDIN_TEXT("GetAdditionalActions"), ADDIN_TEXT("ПолучитьДополнительныеДействия"), 1, true},
    {ADDIN_TEXT("DoAdditionalAction"), ADDIN_TEXT("ВыполнитьДополнительноеДействие"), 1, false},
    {ADDIN_TEXT("UploadTable"), ADDIN_TEXT("ВыгрузитьТаблицу"), 3, true},
    {ADDIN_TEXT("DownloadTable"), ADDIN_TEXT("ЗагрузитьТаблицу"), 2, true},
    {ADDIN_TEXT("ClearTable"), ADDIN_TEXT("ОчиститьТаблицу"), 1, true},
};

// The text belongs to the library and stays valid while it is loaded; the caller must not free it.
const WCHAR_T* add_in_class_names()
{
    return g_class_names.c_str();
}

bool add_in_class_name_matches(const WCHAR_T* name)
{
    // A null name is accepted as a match, and so is a longer name that begins with the class name.
    return name == nullptr || starts_with(name, g_class_names);
}

bool CAddInNative::Init(void* connection)
{
    // The driver never calls back into 1C.
    (void)connection;
    return true;
}

bool CAddInNative::setMemManager(void* manager)
{
    // Kept twice: here for the names this class returns, and in bridge_ for its own use. Null is
    // stored too, but reported as failure, and the name methods then refuse to work.
    memory_manager_ = static_cast<IMemoryManager*>(manager);
    bridge_.memory_manager = memory_manager_;
    return memory_manager_ != nullptr;
}

long CAddInNative::GetInfo()
{
    return kComponentInfo;
}

void CAddInNative::Done() {}

bool CAddInNative::RegisterExtensionAs(WCHAR_T** name)
{
    if (memory_manager_ == nullptr || name == nullptr) return false;
    WCHAR_T* copy = host_copy(memory_manager_, kExtensionName);
    // The caller's pointer is written only once the copy exists, so a failed allocation leaves it
    // untouched.
    if (copy == nullptr) return false;
    *name = copy;
    return true;
}

// The component has no properties, so the lookups below find nothing and each read, write or
// access query answers false.
long CAddInNative::GetNProps()
{
    return 0;
}

long CAddInNative::FindProp(const WCHAR_T* name)
{
    (void)name;
    return -1;
}

const WCHAR_T* CAddInNative::GetPropName(long prop, long alias)
{
    (void)prop;
    (void)alias;
    return nullptr;
}

bool CAddInNative::GetPropVal(const long prop, tVariant* value)
{
    (void)prop;
    (void)value;
    return false;
}

bool CAddInNative::SetPropVal(const long prop, tVariant* value)
{
    (void)prop;
    (void)value;
    return false;
}

bool CAddInNative::IsPropReadable(const long prop)
{
    (void)prop;
    return false;
}

bool CAddInNative::IsPropWritable(const long prop)
{
    (void)prop;
    return false;
}

long CAddInNative::GetNMethods()
{
    return MethodCount;
}

long CAddInNative::FindMethod(const WCHAR_T* name)
{
    if (name == nullptr) return -1;
    for (long method = 0; method < MethodCount; ++method) {
        // Only the beginning is compared, case matters, and the first matching row wins. A row
        // named "UploadTableEx" placed after "UploadTable" would therefore never be found by its
        // English name.
        if (starts_with(name, kMethods[method].english) || starts_with(name, kMethods[method].russian)) {
            return method;
        }
    }
    return -1;
}

const WCHAR_T* CAddInNative::GetMethodName(const long method, const long alias)
{
    if (!valid_method(method) || memory_manager_ == nullptr) return nullptr;
    const MethodRow& row = kMethods[method];
    // Alias 1 selects the Russian name and any other value the English one. The host owns the
    // returned copy; null means a bad number, no memory manager or a failed allocation.
    return host_copy(memory_manager_, alias == 1 ? row.russian : row.english);
}

long CAddInNative::GetNParams(const long method)
{
    // An unknown number gives 0, the same as GetInterfaceRevision, which takes no parameters.
    return valid_method(method) ? static_cast<long>(kMethods[method].parameters) : 0;
}

bool CAddInNative::GetParamDefValue(const long method, const long param, tVariant* value)
{
    (void)method;
    (void)param;
    (void)value;
    // No parameter has a default, whatever the method.
    return false;
}

bool CAddInNative::HasRetVal(const long method)
{
    return valid_method(method) && kMethods[method].returns_value;
}

bool CAddInNative::CallAsProc(const long method, tVariant* params, const long count)
{
    // A procedure call has no place for a result, so call_method receives a null ret and must
    // allow for it.
    return guarded([&] { return call_method(method, nullptr, params, count); });
}

bool CAddInNative::CallAsFunc(const long method, tVariant* ret, tVariant* params, const long count)
{
    return guarded([&] { return call_method(method, ret, params, count); });
}

void CAddInNative::SetLocale(const WCHAR_T* locale)
{
    // Both language setters end in the same Locale setting, so the later call wins.
    apply_locale(locale);
}

void CAddInNative::SetUserInterfaceLanguageCode(const WCHAR_T* code)
{
    apply_locale(code);
}
