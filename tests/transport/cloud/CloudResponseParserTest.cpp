/*
 * Runs a table of reply bodies through the cloud response parser and checks the success flag and
 * the message that come out. A body yields both or nothing: a missing flag reads as false, but a
 * flag that is not a boolean refuses the whole body.
 */
#include "transport/cloud/CloudResponseParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zentravik::transport::cloud::CloudApiResponse;
using zentravik::transport::cloud::parse_cloud_response;

TEST(CloudResponseParserTest, AnswersGiveTheFlagAndTheMessage)
{
    struct Case {
        std::string body;
        std::optional<CloudApiResponse> expected;
    };
    // A message that is not a string comes back as compact JSON with its keys sorted, so
    // {"b":1,"a":2} gives {"a":2,"b":1}, while null gives empty text. The length 32 is 16 bytes of
    // object, one NUL and 15 of junk: the text ends at the NUL, though a second object after a
    // blank is refused.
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
        // The assertion ends the test on a mismatch, so below it both sides hold an answer or
        // neither does.
        ASSERT_EQ(c.expected.has_value(), answer.has_value());
        if (!answer) continue;
        EXPECT_EQ(c.expected->success, answer->success);
        EXPECT_EQ(c.expected->message, answer->message);
    }
}

}  // namespace
