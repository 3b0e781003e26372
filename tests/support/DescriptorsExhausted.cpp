#include "support/DescriptorsExhausted.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace zentravik::testing {

#if !defined(_WIN32)
namespace {

// Well below any default, so that filling the table takes a moment.
constexpr rlim_t kLoweredLimit = 64;

}  // namespace
#endif

const char* descriptors_cannot_be_exhausted()
{
#if defined(_WIN32)
    return "Windows has no per-process descriptor limit to lower";
#elif defined(__SANITIZE_ADDRESS__)
    // Their checks probe memory through a pipe of their own; with no descriptor left their
    // reports would be about themselves.
    return "the sanitizers need free descriptors of their own";
#else
    return nullptr;
#endif
}

DescriptorsExhausted::DescriptorsExhausted(std::size_t spare)
{
#if !defined(_WIN32)
    if (descriptors_cannot_be_exhausted() != nullptr) return;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    saved_limit_ = limit.rlim_cur;
    limit.rlim_cur = kLoweredLimit;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    active_ = true;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) held_.push_back(fd);
    for (std::size_t i = 0; i < spare && !held_.empty(); ++i) {
        ::close(held_.back());
        held_.pop_back();
    }
#else
    (void)spare;
#endif
}

DescriptorsExhausted::~DescriptorsExhausted()
{
    release();
}

void DescriptorsExhausted::release()
{
#if !defined(_WIN32)
    if (!active_) return;
    for (int fd : held_) ::close(fd);
    held_.clear();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_limit_);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    active_ = false;
#endif
}

}  // namespace zentravik::testing
