#include "support/SmallStackThread.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace zentravik::testing {

namespace {

#ifdef _WIN32
DWORD WINAPI thread_main(LPVOID work)
{
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}
#else
void* thread_main(void* work)
{
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}
#endif

}  // namespace

void run_on_stack(std::size_t stack_bytes, const std::function<void()>& work)
{
    bool finished = false;
    const std::function<void()> body = [&] {
        work();
        finished = true;
    };
    void* argument = const_cast<void*>(static_cast<const void*>(&body));
#ifdef _WIN32
    // Without the flag the size is only what is committed at first; the reservation, which
    // bounds the stack, would stay the program's default.
    const HANDLE thread = CreateThread(nullptr, stack_bytes, thread_main, argument,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) throw std::runtime_error("cannot start a thread with a small stack");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) throw std::runtime_error("pthread_attr_init failed");
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, thread_main, argument) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) throw std::runtime_error("cannot start a thread with a small stack");
    pthread_join(thread, nullptr);
#endif
    if (!finished) throw std::runtime_error("the work on a small stack did not run to its end");
}

}  // namespace zentravik::testing
