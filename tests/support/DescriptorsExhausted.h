#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentravik::testing {

// The two ways the driver's own socket fails for want of descriptors: with none spare the I/O
// library cannot set itself up, with three it can (its epoll, eventfd and timerfd) and the
// socket itself cannot be opened.
inline constexpr std::size_t kSocketFailureSpares[] = {0, 3};

// Why this build cannot run a test with an exhausted descriptor table, or null when it can.
const char* descriptors_cannot_be_exhausted();

// While it lives, the process can open only `spare` further descriptors: the limit is
// lowered and the table below it filled. Does nothing where descriptors_cannot_be_exhausted()
// gives a reason.
class DescriptorsExhausted {
public:
    explicit DescriptorsExhausted(std::size_t spare);
    ~DescriptorsExhausted();
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

    // Gives the held descriptors back and restores the limit.
    void release();

private:
    std::uint64_t saved_limit_ = 0;
    std::vector<int> held_;
    bool active_ = false;
};

}  // namespace zentravik::testing
