#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

namespace zentravik::testing {

// A stack far smaller than any host thread's (1 MiB on Windows, 8 MiB on Linux), so that input
// which drives a routine into deep recursion crashes the test instead of passing by luck.
inline constexpr std::size_t kSmallStackBytes = 256 * 1024;

// Runs work on a new thread with a stack of stack_bytes (wine gives no thread less than 1 MiB)
// and waits for the thread to end; throws std::runtime_error when no such thread can be started
// or the work did not run to its end (wine ends just the thread whose stack overflowed).
// std::thread cannot set a stack size.
void run_on_stack(std::size_t stack_bytes, const std::function<void()>& work);

// The result of work, computed on a thread with a small stack.
template <typename Work>
auto on_small_stack(Work work)
{
    std::optional<decltype(work())> result;
    run_on_stack(kSmallStackBytes, [&] { result.emplace(work()); });
    return std::move(*result);
}

}  // namespace zentravik::testing
