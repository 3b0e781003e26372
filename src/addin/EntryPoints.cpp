// The library's five exports, the only symbols 1C looks up.
#include "addin/AddInNative.h"

#include <cstdint>
#include <new>

#if defined(_WIN32)
#define ADDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define ADDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ADDIN_EXPORT long GetClassObject(const WCHAR_T* name, IComponentBase** object)
{
    // An occupied slot is refused, since overwriting it would lose the object it points to.
    if (object == nullptr || *object != nullptr) return 0;
    if (!add_in_class_name_matches(name)) return 0;
    // Without nothrow, a failed allocation would throw across the C interface instead of returning
    // 0.
    auto* created = new (std::nothrow) CAddInNative();
    if (created == nullptr) return 0;
    *object = created;
    // On Windows long is narrower than a pointer; the host only tests for non-zero.
    const auto address = static_cast<long>(reinterpret_cast<std::uintptr_t>(created));
    // With a 32-bit long, address 0x100000000 is cut to 0, which would read as failure, so 1 is
    // returned.
    return address != 0 ? address : 1;
}

ADDIN_EXPORT long DestroyObject(IComponentBase** object)
{
    // Because the pointer is cleared after deletion, a second call with the same slot ends here
    // with -1.
    if (object == nullptr || *object == nullptr) return -1;
    delete *object;
    *object = nullptr;
    return 0;
}

ADDIN_EXPORT const WCHAR_T* GetClassNames()
{
    return add_in_class_names();
}

ADDIN_EXPORT AttachType GetAttachType()
{
    return AttachType::Any;
}

ADDIN_EXPORT AppCapabilities SetPlatformCapabilities(const AppCapabilities capabilities)
{
    // A level outside the three known ones is answered with Level1.
    switch (capabilities) {
    case AppCapabilities::Level1:
    case AppCapabilities::Level2:
    case AppCapabilities::Level3: return capabilities;
    default: return AppCapabilities::Level1;
    }
}
