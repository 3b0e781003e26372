#pragma once

#include <cstddef>
#include <string_view>

namespace zentravik::infra {

// How deep arrays and objects may nest in a JSON text from outside, the top level being 1. The
// JSON library writes and copies a value recursively (up to 1 KiB of stack a level in a
// sanitised debug build), so a deeper text could overflow the calling thread's stack; the
// service and the app send two or three levels.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Whether no array or object of the text lies deeper than kMaxJsonDepth, counted up to the
// first NUL byte outside a string, where the JSON reader stops too. A text that passes may
// still be refused by the reader.
bool json_depth_within_bound(std::string_view text);

}  // namespace zentravik::infra
