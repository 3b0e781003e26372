#pragma once

#include "transport/cloud/IHttpClient.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zentravik::transport::cloud {

// The addresses a host name resolves to, in the resolver's order, or the resolver's error text.
using ResolvedAddresses = std::variant<std::vector<std::string>, std::string>;
using HostResolver = std::function<ResolvedAddresses(const std::string& host, const std::string& port)>;

struct HttpClientLimits {
    // One deadline for the whole request: resolve, connect, write and read.
    std::chrono::milliseconds deadline;
    // The answer's header block, and its body whether announced or read to the end.
    std::size_t max_header_bytes;
    std::size_t max_body_bytes;
    // Empty: the system's resolver. A numeric host is never resolved.
    HostResolver resolver;
};

// The build's settings: the deadline, both bounds, the system's resolver.
HttpClientLimits default_http_client_limits();

// The client over asio sockets, one connection per request.
std::shared_ptr<IHttpClient> create_asio_http_client_impl();
std::shared_ptr<IHttpClient> create_asio_http_client_impl(HttpClientLimits limits);

// For a build without the cloud path: every post fails with code 500 and message 30.
class UnavailableHttpClient final : public IHttpClient {
public:
    Result<HttpResponse> post(std::string_view url,
                              const std::unordered_map<std::string, std::string>& headers,
                              std::string_view body) override;
};

}  // namespace zentravik::transport::cloud
