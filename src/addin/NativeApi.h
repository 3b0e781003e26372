#pragma once

// The host's Native API types, declared to match 1C:Enterprise's binary interface on every
// target: string unit, variant layout, the memory manager and the component interfaces.

#include <cstddef>
#include <cstdint>
#include <ctime>

#if defined(_WIN32)
using WCHAR_T = wchar_t;
#else
using WCHAR_T = char16_t;
#endif
static_assert(sizeof(WCHAR_T) == 2, "the host's string unit is 16 bits");

// The host calls interface methods with __stdcall on Windows i386; on x64 there is only one
// convention. MSVC's destructor slot is a plain member function, which is __thiscall on i386.
#if defined(_WIN32) && defined(__i386__)
#define ADDIN_API __attribute__((stdcall))
#define ADDIN_DESTRUCTOR_API __attribute__((thiscall))
#else
#define ADDIN_API
#define ADDIN_DESTRUCTOR_API
#endif

enum class VariantType : std::uint16_t {
    Empty = 0,
    Null = 1,
    Int16 = 2,
    Int32 = 3,
    Float = 4,
    Double = 5,
    Date = 6,
    Tm = 7,
    NarrowString = 8,
    Interface = 9,
    ErrorCode = 10,
    Bool = 11,
    VariantPointer = 12,
    Int8 = 13,
    UInt8 = 14,
    UInt16 = 15,
    UInt32 = 16,
    Int64 = 17,
    UInt64 = 18,
    Int = 19,
    UInt = 20,
    HResult = 21,
    WideString = 22,
    Blob = 23,
    ClassId = 24,
};

struct InterfaceId {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

struct VariantInterface {
    void* pInterfaceVal;
    InterfaceId InterfaceID;
};

struct VariantNarrowString {
    char* pstrVal;
    std::uint32_t strLen;
};

struct VariantWideString {
    WCHAR_T* pwstrVal;
    std::uint32_t wstrLen;  // units, without the terminator
};

struct _tVariant {
    union {
        std::int8_t i8Val;
        std::int16_t shortVal;
        std::int32_t lVal;
        int intVal;
        unsigned int uintVal;
        std::int64_t llVal;
        std::uint8_t ui8Val;
        std::uint16_t ushortVal;
        std::uint32_t ulVal;
        std::uint64_t ullVal;
        std::int32_t errCode;
        std::int32_t hRes;
        float fltVal;
        double dblVal;
        bool bVal;
        double date;
        InterfaceId IDVal;
        _tVariant* pvarVal;
        std::tm tmVal;  // the largest member: it sets the variant's size on each platform
        VariantInterface interfaceVal;
        VariantNarrowString strVal;
        VariantWideString wstrVal;
    };
    std::uint32_t cbElements;
    VariantType vt;
};
using tVariant = _tVariant;

// Size and offsets as the host lays them out; a wrong union shows here, not in the host.
#if defined(_WIN32)
static_assert(sizeof(_tVariant) == 48, "variant size");
static_assert(offsetof(_tVariant, cbElements) == 40, "cbElements offset");
static_assert(offsetof(_tVariant, vt) == 44, "vt offset");
#elif defined(__x86_64__)
static_assert(sizeof(_tVariant) == 64, "variant size");
static_assert(offsetof(_tVariant, cbElements) == 56, "cbElements offset");
static_assert(offsetof(_tVariant, vt) == 60, "vt offset");
#elif defined(__i386__)
static_assert(sizeof(_tVariant) == 52, "variant size");
static_assert(offsetof(_tVariant, cbElements) == 44, "cbElements offset");
static_assert(offsetof(_tVariant, vt) == 48, "vt offset");
#endif
static_assert(offsetof(_tVariant, wstrVal) == 0 && offsetof(VariantWideString, wstrLen) == sizeof(void*),
              "wide string pointer, then its length");
static_assert(offsetof(_tVariant, strVal) == 0 && offsetof(VariantNarrowString, strLen) == sizeof(void*),
              "narrow string pointer, then its length");

// The head of every host interface's table. Itanium hosts (Linux, macOS) expect a virtual
// destructor's two slots. The Windows host is built with MSVC, which has one slot there, the
// scalar deleting destructor (bit 0 of flags frees the object too); g++ would emit two slots
// for a virtual destructor, so the Windows builds declare that one slot instead and keep the
// destructor non-virtual here.
class HostInterface {
public:
#if defined(_WIN32)
    virtual void* ADDIN_DESTRUCTOR_API scalar_deleting_destructor(unsigned int flags) = 0;

protected:
    ~HostInterface() = default;
#else
    virtual ~HostInterface() = default;
#endif
};

#if defined(_WIN32)
// What MSVC's scalar deleting destructor does: destroy, and free too when bit 0 is set.
template <typename T>
void* destroy_as_msvc(T* object, unsigned int flags)
{
    if ((flags & 1u) != 0) {
        delete object;
    } else {
        object->~T();
    }
    return object;
}
#endif

// On Windows an interface is never destroyed through its own pointer: only the component's
// destructor, which follows every host slot, is virtual there.
#if defined(_WIN32)
#define ADDIN_INTERFACE_DESTRUCTOR(Interface) \
protected:                                    \
    ~Interface() = default;                   \
                                              \
public:
#else
#define ADDIN_INTERFACE_DESTRUCTOR(Interface)
#endif

class IMemoryManager : public HostInterface {
    ADDIN_INTERFACE_DESTRUCTOR(IMemoryManager)

public:
    virtual bool ADDIN_API AllocMemory(void** block, unsigned long bytes) = 0;
    virtual void ADDIN_API FreeMemory(void** block) = 0;
};

class IInitDoneBase : public HostInterface {
    ADDIN_INTERFACE_DESTRUCTOR(IInitDoneBase)

public:
    virtual bool ADDIN_API Init(void* connection) = 0;
    virtual bool ADDIN_API setMemManager(void* manager) = 0;
    virtual long ADDIN_API GetInfo() = 0;
    virtual void ADDIN_API Done() = 0;
};

class ILanguageExtenderBase : public HostInterface {
    ADDIN_INTERFACE_DESTRUCTOR(ILanguageExtenderBase)

public:
    virtual bool ADDIN_API RegisterExtensionAs(WCHAR_T** name) = 0;
    virtual long ADDIN_API GetNProps() = 0;
    virtual long ADDIN_API FindProp(const WCHAR_T* name) = 0;
    virtual const WCHAR_T* ADDIN_API GetPropName(long prop, long alias) = 0;
    virtual bool ADDIN_API GetPropVal(const long prop, tVariant* value) = 0;
    virtual bool ADDIN_API SetPropVal(const long prop, tVariant* value) = 0;
    virtual bool ADDIN_API IsPropReadable(const long prop) = 0;
    virtual bool ADDIN_API IsPropWritable(const long prop) = 0;
    virtual long ADDIN_API GetNMethods() = 0;
    virtual long ADDIN_API FindMethod(const WCHAR_T* name) = 0;
    virtual const WCHAR_T* ADDIN_API GetMethodName(const long method, const long alias) = 0;
    virtual long ADDIN_API GetNParams(const long method) = 0;
    virtual bool ADDIN_API GetParamDefValue(const long method, const long param, tVariant* value) = 0;
    virtual bool ADDIN_API HasRetVal(const long method) = 0;
    virtual bool ADDIN_API CallAsProc(const long method, tVariant* params, const long count) = 0;
    virtual bool ADDIN_API CallAsFunc(const long method, tVariant* ret, tVariant* params,
                                      const long count) = 0;
};

class LocaleBase : public HostInterface {
    ADDIN_INTERFACE_DESTRUCTOR(LocaleBase)

public:
    virtual void ADDIN_API SetLocale(const WCHAR_T* locale) = 0;
};

class UserLanguageBase : public HostInterface {
    ADDIN_INTERFACE_DESTRUCTOR(UserLanguageBase)

public:
    virtual void ADDIN_API SetUserInterfaceLanguageCode(const WCHAR_T* code) = 0;
};

// The component: four data-less bases, each subobject headed by its own table pointer.
class IComponentBase : public IInitDoneBase,
                       public ILanguageExtenderBase,
                       public LocaleBase,
                       public UserLanguageBase {
public:
#if defined(_WIN32)
    // One body for the slot of all four tables; the destructor below comes after every host
    // slot, so the host never sees it.
    void* ADDIN_DESTRUCTOR_API scalar_deleting_destructor(unsigned int flags) override
    {
        return destroy_as_msvc(this, flags);
    }
#endif
    virtual ~IComponentBase() = default;
};

// The host's capability levels, as SetPlatformCapabilities takes and returns them.
enum class AppCapabilities : int {
    Invalid = -1,
    Level1 = 1,
    Level2 = 2,
    Level3 = 3,
};

// GetAttachType's answer; the driver gives only this value.
enum class AttachType : int {
    Any = 3,
};
