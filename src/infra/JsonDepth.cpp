#include "infra/JsonDepth.h"

namespace zentravik::infra {

// The library's parser callback sees the depth too, but with a callback the parser looks
// through the whole parent for a discarded member each time an object ends: quadratic in the
// objects of one array (8 s for a 10 MiB answer that reads in 0.2 s without). This pass costs
// under a tenth of the parse.
//
// Up to the point where the reader stops, a text it accepts is lexed alike here: a quotation
// mark outside a string opens one, a backslash inside escapes the next byte, and a bracket
// outside a string is structure. So this count is never below the reader's depth.
bool json_depth_within_bound(std::string_view text)
{
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '\0': return true;
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > kMaxJsonDepth) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

}  // namespace zentravik::infra
