#include "transport/SocketWait.h"

#include <optional>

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

// Nothing when the wait was interrupted.
using Outcome = std::optional<Readiness>;

#if defined(_WIN32)

// select, unlike WSAPoll, behaves the same on every Windows version and under wine.
Outcome wait_once(NativeSocket socket, int ms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket), &readable);
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEINTR) return std::nullopt;
        return Readiness::Failed;
    }
    return ready > 0 ? Readiness::Readable : Readiness::Idle;
}

#else

Outcome wait_once(NativeSocket socket, int ms)
{
    pollfd entry{static_cast<int>(socket), POLLIN, 0};
    const int ready = ::poll(&entry, 1, ms);
    if (ready < 0) {
        if (errno == EINTR) return std::nullopt;
        return Readiness::Failed;
    }
    if (ready == 0) return Readiness::Idle;
    // An error or a descriptor that is no socket ends the wait at once, with nothing to read.
    return (entry.revents & POLLIN) != 0 ? Readiness::Readable : Readiness::Failed;
}

#endif

}  // namespace

Readiness wait_for_datagram(NativeSocket socket, std::chrono::milliseconds limit)
{
    const Clock::time_point until = Clock::now() + limit;
    int ms = static_cast<int>(limit.count() < 0 ? 0 : limit.count());
    for (;;) {
        if (const Outcome outcome = wait_once(socket, ms)) return *outcome;
        // Interrupted: wait on for the rest of the time.
        ms = whole_ms_left(until);
    }
}

bool wait_readable(NativeSocket socket, std::chrono::milliseconds limit)
{
    return wait_for_datagram(socket, limit) == Readiness::Readable;
}

}  // namespace zentravik::transport
