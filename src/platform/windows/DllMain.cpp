#include <windows.h>

// The driver keeps no per-process or per-thread state that the loader would have to set up or
// tear down, so every notification is simply accepted.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
