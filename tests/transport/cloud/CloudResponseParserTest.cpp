/*
 * Checks how parse_cloud_response turns the text of a cloud answer into an optional flag and
 * message. Both tests walk a table of bodies, each paired with the expected answer or with nullopt
 * where the body must be refused. One table covers accepted forms and malformed text, the other
 * covers nesting around kMaxJsonDepth. Its bodies come from two small helpers that wrap generated
 * JSON in an otherwise valid answer, and its parses go through on_small_stack.
 */
#include "transport/cloud/CloudResponseParser.h"

#include "infra/JsonDepth.h"
#include "support/NestedJson.h"
#include "support/SmallStackThread.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zentravik::infra::kMaxJsonDepth;
using zentravik::testing::nested_arrays;
using zentravik::testing::nested_mixed;
using zentravik::testing::nested_objects;
using zentravik::testing::on_small_stack;
using zentravik::transport::cloud::CloudApiResponse;
using zentravik::transport::cloud::parse_cloud_response;

// Used for input that goes far too deep; the exact limit is tested with values derived from
// kMaxJsonDepth instead.
constexpr std::size_t kDeep = 100000;

// The argument is pasted in as raw JSON, so a string must bring its own quotes and escapes: []
// gives {"success":true,"message":[]}.
std::string answer_with_message(const std::string& message)
{
    return R"({"success":true,"message":)" + message + "}";
}

// The message stays "ok", so these cases show that nesting counts even in a member the result does
// not carry.
std::string answer_with_other(const std::string& other)
{
    return R"({"success":true,"message":"ok","other":)" + other + "}";
}

TEST(CloudResponseParserTest, AnswersGiveTheFlagAndTheMessage)
{
    struct Case {
        std::string body;
        std::optional<CloudApiResponse> expected;
    };
    // A missing flag reads as false, but a flag that is not a boolean refuses the answer. A
    // message that is not a string comes back as compact JSON with sorted keys, so {"b":1,"a":2}
    // becomes {"a":2,"b":1}, while null gives an empty text. The body with a NUL passes its
    // length, 16 + 1 + 15 = 32, because a plain literal would end at the NUL.
    const Case cases[] = {
        {R"({"success":true,"message":"ok"})", CloudApiResponse{true, "ok"}},
        {R"({"success":false})", CloudApiResponse{false, ""}},
        {"{}", CloudApiResponse{false, ""}},
        {R"({"success":true,"message":null})", CloudApiResponse{true, ""}},
        {R"({"success":true,"message":42})", CloudApiResponse{true, "42"}},
        {R"({"success":true,"message":{"b":1,"a":2}})", CloudApiResponse{true, R"({"a":2,"b":1})"}},
        {R"({"success":true,"message":[1, "Ж", true]})", CloudApiResponse{true, R"([1,"Ж",true])"}},
        {R"({"success":true,"message":"line\nТовар \u0416 \"q\""})", CloudApiResponse{true, "line\nТовар Ж \"q\""}},
        {R"({"message":"no flag","other":1})", CloudApiResponse{false, "no flag"}},
        {" \r\n\t{\"success\":true} \n", CloudApiResponse{true, ""}},
        {"\xEF\xBB\xBF{\"success\":true}", CloudApiResponse{true, ""}},
        {std::string("{\"success\":true}\0trailing junk {", 32), CloudApiResponse{true, ""}},
        {R"({"success":"true"})", std::nullopt},
        {R"({"success":1})", std::nullopt},
        {R"({"success":null})", std::nullopt},
        {"", std::nullopt},
        {"<html><body>502 Bad Gateway</body></html>", std::nullopt},
        {"[true]", std::nullopt},
        {R"("success")", std::nullopt},
        {"null", std::nullopt},
        {R"({"success":true} {})", std::nullopt},
        {R"({"success":true,/* c */"message":"x"})", std::nullopt},
        {"{\"success\":true,\"message\":\"\xFF\"}", std::nullopt},
        {R"({"success":true)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::optional<CloudApiResponse> answer = parse_cloud_response(c.body);
        // A mismatch ends the whole test here, so the dereferences below are reached only when
        // both sides hold a value.
        ASSERT_EQ(c.expected.has_value(), answer.has_value());
        if (!answer) continue;
        EXPECT_EQ(c.expected->success, answer->success);
        EXPECT_EQ(c.expected->message, answer->message);
    }
}

// The message sits one level below the answer, so the deepest message read has one level less
// than the bound.
TEST(CloudResponseParserTest, AnswersNestedDeeperThanTheBoundReadAsMalformed)
{
    struct Case {
        const char* name;
        std::string body;
        std::optional<CloudApiResponse> expected;
    };
    const std::string deepest_message = nested_mixed(kMaxJsonDepth - 1);
    // These 200000 openers are never closed. Inside a JSON string they must not count as depth,
    // even after an escaped quote that a careless scan would take for the string's end.
    const std::string brackets = std::string(kDeep, '[') + std::string(kDeep, '{');
    const Case cases[] = {
        {"arrays deep in the message", answer_with_message(nested_arrays(kDeep)), std::nullopt},
        {"objects deep in the message", answer_with_message(nested_objects(kDeep)), std::nullopt},
        {"arrays deep in another member", answer_with_other(nested_arrays(kDeep)), std::nullopt},
        {"objects deep in another member", answer_with_other(nested_objects(kDeep)), std::nullopt},
        {"deep and never closed", answer_with_message(std::string(kDeep, '[')), std::nullopt},
        {"message one level past the bound", answer_with_message(nested_mixed(kMaxJsonDepth)), std::nullopt},
        {"other member one level past the bound", answer_with_other(nested_objects(kMaxJsonDepth)),
         std::nullopt},
        {"message at the bound", answer_with_message(deepest_message),
         CloudApiResponse{true, deepest_message}},
        {"other member at the bound", answer_with_other(nested_arrays(kMaxJsonDepth - 1)),
         CloudApiResponse{true, "ok"}},
        {"brackets inside a string", answer_with_message(R"("\")" + brackets + R"(\\")"),
         CloudApiResponse{true, "\"" + brackets + "\\"}},
        {"deep after a string ending in a backslash",
         R"({"success":true,"message":"a\\","other":)" + nested_arrays(kDeep) + "}", std::nullopt},
        {"deep text after a NUL byte", std::string(R"({"success":true})") + '\0' + nested_arrays(kDeep),
         CloudApiResponse{true, ""}},
    };
    for (const Case& c : cases) {
        // The short name labels a failure, since the bodies can run to hundreds of thousands of
        // characters.
        SCOPED_TRACE(c.name);
        // Only the parse runs inside the lambda. The assertions stay outside because ASSERT_EQ
        // returns without a value, which a lambda returning the answer could not do.
        const std::optional<CloudApiResponse> answer =
            on_small_stack([&] { return parse_cloud_response(c.body); });
        ASSERT_EQ(c.expected.has_value(), answer.has_value());
        if (!answer) continue;
        EXPECT_EQ(c.expected->success, answer->success);
        EXPECT_EQ(c.expected->message, answer->message);
    }
}

}  // namespace
