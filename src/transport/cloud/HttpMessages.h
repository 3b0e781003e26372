#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zentravik::transport::cloud {

// A parsed "http://" URL; the port text is kept as written ("80" when none is given).
struct HttpUrl {
    std::string host;
    std::string port;
    std::string path;
};

struct HttpResponse {
    long status;
    std::string body;
};

// No value unless the URL is lower-case "http://", a non-empty host and a port of 1 to 65535.
std::optional<HttpUrl> parse_http_url(std::string_view url);

// The whole POST request: request line, Host (never with the port), the given headers in the
// map's order, then Connection: close and Content-Length, which are always written.
std::string build_http_post_request(std::string_view host, std::string_view path,
                                    const std::unordered_map<std::string, std::string>& headers,
                                    std::string_view body);

// The first Content-Length line of the header block decides; no value when it is malformed or
// its digits do not fit 64 bits.
std::optional<std::uint64_t> parse_http_content_length(std::string_view block);

// No value when the status line or the head is malformed, the status does not fit `long`, or
// fewer body bytes arrived than announced.
std::optional<HttpResponse> parse_http_response(std::string_view raw);

}  // namespace zentravik::transport::cloud
