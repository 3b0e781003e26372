#include "transport/RefusedReceiveTimeout.h"

#if !defined(_WIN32)

#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

// Per thread, so that a peer's thread never takes the refusal.
thread_local bool g_refusing = false;
thread_local unsigned g_refused = 0;

using SetSocketOption = int (*)(int, int, int, const void*, socklen_t);

}  // namespace

extern "C" int setsockopt(int socket, int level, int name, const void* value, socklen_t length) noexcept
{
    if (g_refusing && level == SOL_SOCKET && name == SO_RCVTIMEO) {
        ++g_refused;
        errno = ENOPROTOOPT;
        return -1;
    }
    static const auto system = reinterpret_cast<SetSocketOption>(::dlsym(RTLD_NEXT, "setsockopt"));
    return system(socket, level, name, value, length);
}

namespace zentravik::testing {

RefusedReceiveTimeout::RefusedReceiveTimeout()
{
    g_refused = 0;
    g_refusing = true;
}

RefusedReceiveTimeout::~RefusedReceiveTimeout()
{
    g_refusing = false;
}

unsigned RefusedReceiveTimeout::refused() const
{
    return g_refused;
}

}  // namespace zentravik::testing

#else

namespace zentravik::testing {

RefusedReceiveTimeout::RefusedReceiveTimeout() = default;
RefusedReceiveTimeout::~RefusedReceiveTimeout() = default;

unsigned RefusedReceiveTimeout::refused() const
{
    return 0;
}

}  // namespace zentravik::testing

#endif
