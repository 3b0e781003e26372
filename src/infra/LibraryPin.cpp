#include "infra/LibraryPin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zentravik::infra {

namespace {

#if defined(_WIN32)
// The module that holds this code, pinned: FreeLibrary no longer unloads it.
bool take_pin()
{
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&pin_library), &module) != 0;
}
#else
// A reference of the library's own that is never closed, and the loader told never to unload
// it, so it stays also when the host closes its handle more often than it opened it. A program
// has no name under which dlopen finds it loaded: it gets no handle, and needs none.
bool take_pin()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pin_library), &info) == 0 || info.dli_fname == nullptr) return false;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}
#endif

}  // namespace

void pin_library()
{
    [[maybe_unused]] static const bool pinned = take_pin();
}

}  // namespace zentravik::infra
