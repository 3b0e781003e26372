#pragma once

#include <cstddef>

namespace zentravik::bench {

// Counts the heap bytes of the whole process, the loaded library's included: its C++ runtime is
// linked in, but it takes its memory from the C library's malloc, which this program replaces.
// Between start and stop it keeps the highest net growth.
void heap_count_start();
// The highest number of bytes in use beyond those at the start.
std::size_t heap_count_stop();

}  // namespace zentravik::bench
