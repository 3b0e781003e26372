/*
 * Tests the text side of plain HTTP: splitting a URL, writing a POST request, finding the content
 * length in a header block, and taking status and body out of a raw response. The parsers return
 * an empty optional for input they refuse, so their tables list accepted and refused text side by
 * side. Requests are compared byte for byte, because line ends and the announced length must be
 * exact.
 */
#include "transport/cloud/HttpMessages.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <unordered_map>

namespace {

using zentravik::transport::cloud::build_http_post_request;
using zentravik::transport::cloud::HttpResponse;
using zentravik::transport::cloud::HttpUrl;
using zentravik::transport::cloud::parse_http_content_length;
using zentravik::transport::cloud::parse_http_response;
using zentravik::transport::cloud::parse_http_url;

TEST(HttpMessagesTest, UrlsAreSplitIntoHostPortAndPath)
{
    struct Case {
        const char* url;
        std::optional<HttpUrl> expected;
    };
    // The port stays text, as "080" shows, but its value must lie in 1 to 65535. Leading zeros do
    // not count towards overflow, so the long form of 65535 passes while 65536 fails. A colon
    // after the first slash belongs to the path, a host keeps its case, and a URL without a path
    // gets "/". The scheme must be lower-case http.
    const Case cases[] = {
        {"http://192.0.2.7/api", HttpUrl{"192.0.2.7", "80", "/api"}},
        {"http://192.0.2.7:8080", HttpUrl{"192.0.2.7", "8080", "/"}},
        {"http://192.0.2.7:080/api", HttpUrl{"192.0.2.7", "080", "/api"}},
        {"http://192.0.2.7:1/", HttpUrl{"192.0.2.7", "1", "/"}},
        {"http://192.0.2.7:65535/", HttpUrl{"192.0.2.7", "65535", "/"}},
        {"http://192.0.2.7:00000000000000000000065535/", HttpUrl{"192.0.2.7", "00000000000000000000065535", "/"}},
        {"http://192.0.2.7/a:b", HttpUrl{"192.0.2.7", "80", "/a:b"}},
        {"http://192.0.2.7?x=1", HttpUrl{"192.0.2.7?x=1", "80", "/"}},
        {"http://Cloud.Example/v4?q=1#f", HttpUrl{"Cloud.Example", "80", "/v4?q=1#f"}},
        {"http://[::1]:8080/", std::nullopt},
        {"http://192.0.2.7:0/", std::nullopt},
        {"http://192.0.2.7:00/", std::nullopt},
        {"http://192.0.2.7:65536/", std::nullopt},
        {"http://192.0.2.7:/", std::nullopt},
        {"http://192.0.2.7:8o/", std::nullopt},
        {"http://192.0.2.7:-1/", std::nullopt},
        {"http://192.0.2.7:99999999999/", std::nullopt},
        {"http://192.0.2.7:99999999999999999999999/", std::nullopt},
        {"http://", std::nullopt},
        {"http:///api", std::nullopt},
        {"http://:80/", std::nullopt},
        {"https://192.0.2.7/api", std::nullopt},
        {"HTTP://192.0.2.7/api", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<HttpUrl> parsed = parse_http_url(c.url);
        ASSERT_EQ(c.expected.has_value(), parsed.has_value());
        if (!parsed) continue;
        EXPECT_EQ(c.expected->host, parsed->host);
        EXPECT_EQ(c.expected->port, parsed->port);
        EXPECT_EQ(c.expected->path, parsed->path);
    }
}

TEST(HttpMessagesTest, PostRequestIsWrittenExactly)
{
    // One header only, because with more the map would not promise an order to compare with.
    const std::unordered_map<std::string, std::string> headers{{"Content-Type", "application/json"}};
    EXPECT_EQ("POST /api HTTP/1.1\r\n"
              "Host: 192.0.2.7\r\n"
              "Content-Type: application/json\r\n"
              "Connection: close\r\n"
              "Content-Length: 2\r\n"
              "\r\n"
              "{}",
              build_http_post_request("192.0.2.7", "/api", headers, "{}"));
    // An empty body still announces its length, so the other end knows that nothing follows.
    EXPECT_EQ("POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
              build_http_post_request("h", "/", {}, ""));
}

TEST(HttpMessagesTest, HeadersFollowTheMapsOrderAndTheFixedOnesAreAlwaysWritten)
{
    // The caller's Connection header does not replace the fixed one: both are written, the
    // caller's first. The blanks and the tab around v must arrive untrimmed.
    const std::unordered_map<std::string, std::string> headers{
        {"applicationid", "1A2B-3C4D"}, {"Authorization", "Basic x"}, {"Content-Type", "application/json"},
        {"Connection", "keep-alive"},   {"X-Odd", " v \t"}};
    std::string expected_lines;
    // The order of an unordered_map is unspecified, so the expected lines come from walking the
    // same map object.
    for (const auto& [name, value] : headers) expected_lines += name + ": " + value + "\r\n";
    const std::string body(300, 'b');
    const std::string request = build_http_post_request("host", "/v4", headers, body);
    EXPECT_EQ("POST /v4 HTTP/1.1\r\nHost: host\r\n" + expected_lines +
                  "Connection: close\r\nContent-Length: 300\r\n\r\n" + body,
              request);
}

TEST(HttpMessagesTest, ContentLengthFollowsTheFirstMatchingLine)
{
    struct Case {
        const char* block;
        std::optional<std::uint64_t> expected;
    };
    // The first line whose name matches decides, even when its value is bad: x followed by 42
    // gives nothing. A blank before the name or before the colon makes the name differ, so the
    // search goes on to the 42 below. Spaces may stand between colon and digits but a tab may not,
    // and nothing may follow the digits. An empty line ends the search. 18446744073709551615 is
    // the largest 64-bit value, and one more is refused rather than wrapped.
    const Case cases[] = {
        {"content-LENGTH:   42", 42},
        {"Content-Length: 42\r\n", 42},
        {"Host: x\r\nContent-Length:0\r\nOther: y", 0},
        {"Content-Length: 42 ", std::nullopt},
        {"Content-Length:\t42", std::nullopt},
        {"Content-Length: -1", std::nullopt},
        {"Content-Length: +1", std::nullopt},
        {"Content-Length:", std::nullopt},
        {"Content-Length:   ", std::nullopt},
        {"Content-Length : 7\r\nContent-Length: 42", 42},
        {" Content-Length: 7\r\nContent-Length: 42", 42},
        {"Content-Length: x\r\nContent-Length: 42", std::nullopt},
        {"Host: x\r\n\r\nContent-Length: 42", std::nullopt},
        {"no colon here\r\nContent-Length: 5", 5},
        {"Content-Length: 18446744073709551615", 18446744073709551615u},
        {"Content-Length: 18446744073709551616", std::nullopt},
        {"Content-Length: 99999999999999999999999", std::nullopt},
        {"Content-Length: 0000000000000000000000042", 42},
        {"", std::nullopt},
        {"Host: x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(c.expected, parse_http_content_length(c.block));
    }
}

TEST(HttpMessagesTest, ResponsesGiveStatusAndBody)
{
    struct Case {
        std::string raw;
        std::optional<HttpResponse> expected;
    };
    // The width of long differs between platforms, so the largest accepted status is taken from
    // LONG_MAX; with a 0 appended it is ten times too large.
    const std::string long_max = std::to_string(LONG_MAX);
    // With a length of 2, the five bytes {}xyz are cut to {} and a single byte is refused as
    // incomplete; with a missing or unreadable length the body is what follows the blank line.
    // Chunked data is handed back undecoded. The huge length would wrap round to a small number if
    // it were added to the body's offset, and then seem satisfied. In the NUL case, 41 is 38 bytes
    // of headers plus 3 of body.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}xyz", HttpResponse{200, "{}"}},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{", std::nullopt},
        {"HTTP/1.1 200 OK\r\n\r\n{}", std::nullopt},
        {"HTTP/1.0 204\r\nServer: x\r\n\r\n", HttpResponse{204, ""}},
        {"HTTP/1.1 2x0 OK\r\nA: b\r\n\r\n", std::nullopt},
        {"HTTP/1.1  200 OK\r\nA: b\r\n\r\n", std::nullopt},
        {"HTTP/1.1 \r\nA: b\r\n\r\n", std::nullopt},
        {"HTTP/1.1\r\nA: b\r\n\r\n", std::nullopt},
        {"ICY 200 OK\r\nA: b\r\n\r\n", std::nullopt},
        {"HTTP/\r\nA: b\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\neverything", HttpResponse{200, "everything"}},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", HttpResponse{200, ""}},
        {"HTTP/1.1 200 OK\r\nContent-Length: bad\r\n\r\nall of it", HttpResponse{200, "all of it"}},
        {"HTTP/1.1 7 Odd\r\nA: b\r\n\r\n", HttpResponse{7, ""}},
        {"HTTP/1.1 0404 Not Found\r\nA: b\r\n\r\nno", HttpResponse{404, "no"}},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
         HttpResponse{200, "2\r\n{}\r\n0\r\n\r\n"}},
        {"HTTP/1.1 " + long_max + " Big\r\nA: b\r\n\r\n", HttpResponse{LONG_MAX, ""}},
        {"HTTP/1.1 " + long_max + "0 Big\r\nA: b\r\n\r\n", std::nullopt},
        {"HTTP/1.1 99999999999999999999999 Big\r\nA: b\r\n\r\n", std::nullopt},
        {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n{}", std::nullopt},
        {std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b", 41), HttpResponse{200, std::string("a\0b", 3)}},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::optional<HttpResponse> response = parse_http_response(c.raw);
        ASSERT_EQ(c.expected.has_value(), response.has_value());
        if (!response) continue;
        EXPECT_EQ(c.expected->status, response->status);
        EXPECT_EQ(c.expected->body, response->body);
    }
}

}  // namespace
