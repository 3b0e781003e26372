#include "transport/SocketWait.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <cerrno>
#include <poll.h>
#endif

namespace zentravik::transport {
namespace {

using Clock = std::chrono::steady_clock;

int whole_ms_left(Clock::time_point until)
{
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up, so that a wait never ends before `until` for want of resolution.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

#if defined(_WIN32)

// select, unlike WSAPoll, behaves the same on every Windows version and under wine.
int wait_once(NativeSocket socket, int ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket), &readable);
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? -1 : 0;
    return ready > 0 ? 1 : 0;
}

#else

int wait_once(NativeSocket socket, int ms)
{
    pollfd entry{static_cast<int>(socket), POLLIN, 0};
    const int ready = ::poll(&entry, 1, ms);
    if (ready < 0) return errno == EINTR ? -1 : 0;
    return ready > 0 && (entry.revents & POLLIN) != 0 ? 1 : 0;
}

#endif

}  // namespace

bool wait_readable(NativeSocket socket, std::chrono::milliseconds limit)
{
    const Clock::time_point until = Clock::now() + limit;
    int ms = static_cast<int>(limit.count() < 0 ? 0 : limit.count());
    for (;;) {
        const int outcome = wait_once(socket, ms);
        if (outcome >= 0) return outcome == 1;
        // Interrupted: wait on for the rest of the time.
        ms = whole_ms_left(until);
    }
}

}  // namespace zentravik::transport
