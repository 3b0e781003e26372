/*
 * Builds and reads the HTTP/1.1 text that an HTTP client sends and receives, without touching a
 * socket. A URL is first split into host, port and path; host and path then go into the POST
 * request, and the raw answer is turned into a status and a body. The functions share no state,
 * and malformed input gives an empty optional, not an exception. Numbers in the port, the status
 * and Content-Length go through one digit reader that takes an upper limit.
 */
#include "transport/cloud/HttpMessages.h"

#include "infra/TextConversion.h"

#include <limits>

namespace zentravik::transport::cloud {

namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text)
{
    for (char c : text) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// The decimal value of non-empty digits, or no value when it exceeds `limit`.
std::optional<std::uint64_t> decimal_value(std::string_view digits, std::uint64_t limit)
{
    if (digits.empty() || !all_digits(digits)) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value can never wrap around. With limit 65535 and
        // "65536", the last step has value 6553 and digit 6: (65535 - 6) / 10 is 6552, so it is
        // refused. With "65535" the bound is 6553 and the digit fits. The limit must be at least
        // 9, or the subtraction would wrap.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The value of a Content-Length line after its colon, or no value.
std::optional<std::uint64_t> content_length_value(std::string_view value)
{
    // Leading spaces alone are skipped; a tab or a trailing space counts as a non-digit and gives
    // no value.
    const std::size_t start = value.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    return decimal_value(value.substr(start), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view url)
{
    if (url.size() <= kScheme.size() || url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    const std::string_view rest = url.substr(kScheme.size());
    HttpUrl parsed{"", "80", "/"};
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) parsed.path = std::string(rest.substr(slash));
    // The first colon splits the authority, so "a:b:80" has the port text "b:80" and is refused,
    // as is a colon with nothing after it.
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        // However many digits, the value decides; the text keeps its leading zeros.
        const std::string_view port = authority.substr(colon + 1);
        const std::optional<std::uint64_t> value = decimal_value(port, 65535);
        if (!value || *value == 0) return std::nullopt;
        parsed.port = std::string(port);
    }
    parsed.host = std::string(authority.substr(0, colon));
    if (parsed.host.empty()) return std::nullopt;
    return parsed;
}

std::string build_http_post_request(std::string_view host, std::string_view path,
                                    const std::unordered_map<std::string, std::string>& headers,
                                    std::string_view body)
{
    std::string request;
    request.reserve(body.size() + 256);
    request += "POST ";
    request += path;
    request += " HTTP/1.1\r\nHost: ";
    request += host;
    request += kLineEnd;
    for (const auto& [name, value] : headers) {
        request += name;
        request += ": ";
        request += value;
        request += kLineEnd;
    }
    // Connection: close has the server end its answer by closing, so an answer that announces no
    // length can still be read to its end.
    request += "Connection: close\r\nContent-Length: ";
    request += std::to_string(body.size());
    request += kHeadEnd;
    request += body;
    return request;
}

std::optional<std::uint64_t> parse_http_content_length(std::string_view block)
{
    std::size_t line_start = 0;
    while (true) {
        const std::size_t line_end = block.find(kLineEnd, line_start);
        // On a last line without a line end, line_end is npos; the count is then huge and substr
        // cuts it to what is left.
        const std::string_view line = block.substr(line_start, line_end - line_start);
        if (line.empty()) return std::nullopt;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            infra::equal_ignoring_ascii_case(line.substr(0, colon), "Content-Length")) {
            return content_length_value(line.substr(colon + 1));
        }
        if (line_end == std::string_view::npos) return std::nullopt;
        line_start = line_end + kLineEnd.size();
    }
}

std::optional<HttpResponse> parse_http_response(std::string_view raw)
{
    const std::size_t head_end = raw.find(kHeadEnd);
    if (head_end == std::string_view::npos) return std::nullopt;
    const std::string_view head = raw.substr(0, head_end);
    const std::string_view rest = raw.substr(head_end + kHeadEnd.size());
    const std::size_t status_end = head.find(kLineEnd);
    if (status_end == std::string_view::npos) return std::nullopt;
    const std::string_view status_line = head.substr(0, status_end);
    if (status_line.size() <= 4 || status_line.substr(0, 5) != "HTTP/") return std::nullopt;
    const std::size_t blank = status_line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    // For "HTTP/1.1 200 OK" the blanks are at 8 and 12, so 12 - 8 - 1 takes the three characters
    // "200". Without a reason phrase the second find gives npos and the code runs to the end of
    // the line.
    const std::string_view code = status_line.substr(blank + 1, status_line.find(' ', blank + 1) - blank - 1);
    const std::optional<std::uint64_t> status =
        decimal_value(code, static_cast<std::uint64_t>(std::numeric_limits<long>::max()));
    if (!status) return std::nullopt;
    HttpResponse response{static_cast<long>(*status), std::string(rest)};
    if (const std::optional<std::uint64_t> length = parse_http_content_length(head)) {
        if (*length > rest.size()) return std::nullopt;
        // The check above means this can only shorten the body: bytes past the announced length
        // are dropped.
        response.body.resize(static_cast<std::size_t>(*length));
    }
    return response;
}

}  // namespace zentravik::transport::cloud
