/*
 * Calls DllMain directly, as the loader would, with each of the four reasons and the test
 * program's own module handle, expecting TRUE.
 */
#include <windows.h>

#include <gtest/gtest.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

TEST(DllMain, AcceptsEveryNotification)
{
    const DWORD reasons[] = {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH,
                             DLL_PROCESS_DETACH};
    for (DWORD reason : reasons) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(DllMain(GetModuleHandleW(nullptr), reason, nullptr), TRUE);
    }
}

}  // namespace
