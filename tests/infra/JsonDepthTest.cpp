#include "infra/JsonDepth.h"

#include "support/Bytes.h"
#include "support/NestedJson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zentravik::infra::json_depth_within_bound;
using zentravik::infra::kMaxJsonDepth;
using zentravik::testing::ExactBytes;
using zentravik::testing::nested_arrays;
using zentravik::testing::nested_mixed;
using zentravik::testing::nested_objects;

// Brackets count only where the JSON reader takes them as structure.
TEST(JsonDepthTest, CountsTheBracketsOutsideStrings)
{
    struct Case {
        const char* name;
        std::string text;
        bool within;
    };
    const std::string past_bound = nested_mixed(kMaxJsonDepth + 1);
    const Case cases[] = {
        {"empty", "", true},
        {"no JSON", "<html>", true},
        {"arrays at the bound", nested_arrays(kMaxJsonDepth), true},
        {"objects at the bound", nested_objects(kMaxJsonDepth), true},
        {"arrays past the bound", nested_arrays(kMaxJsonDepth + 1), false},
        {"objects past the bound", nested_objects(kMaxJsonDepth + 1), false},
        {"never closed", std::string(kMaxJsonDepth + 1, '{'), false},
        {"closed levels free their depth", "[" + nested_mixed(kMaxJsonDepth - 1) + "," +
                                               nested_mixed(kMaxJsonDepth - 1) + "]",
         true},
        {"brackets in a string", R"([")" + std::string(100, '[') + R"("])", true},
        {"brackets after an escaped quotation mark", R"(["\")" + past_bound + R"("])", true},
        {"brackets after an escaped backslash", R"(["\\",)" + past_bound + "]", false},
        {"brackets after a NUL byte", std::string("{}") + '\0' + past_bound, true},
        {"backslash as the last byte", R"([")" + std::string(kMaxJsonDepth, '[') + "\\", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes exact(c.text);
        EXPECT_EQ(c.within, json_depth_within_bound(exact.view()));
    }
}

}  // namespace
