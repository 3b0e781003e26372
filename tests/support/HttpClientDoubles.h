#pragma once

#include "transport/cloud/IHttpClient.h"

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zentravik::testing {

struct HttpPost {
    std::string url;
    std::unordered_map<std::string, std::string> headers;
    std::string body;
};

// An HTTP client whose outcomes a test scripts, one per post in order; with the script used up
// every post gets the answer {"success":true} with status 200. Records every post.
class ScriptedHttpClient final : public transport::cloud::IHttpClient {
public:
    ScriptedHttpClient& answer(long status, std::string body);
    ScriptedHttpClient& fail(DriverError error);

    Result<transport::cloud::HttpResponse> post(std::string_view url,
                                                const std::unordered_map<std::string, std::string>& headers,
                                                std::string_view body) override;

    const std::vector<HttpPost>& posts() const { return posts_; }

private:
    std::deque<Result<transport::cloud::HttpResponse>> script_;
    std::vector<HttpPost> posts_;
};

// Hands every post to another client with the URL replaced (for instance by an HttpTestServer's),
// so that code posting to the build's fixed URL reaches a test peer. Records the URLs it was given.
class RedirectingHttpClient final : public transport::cloud::IHttpClient {
public:
    RedirectingHttpClient(std::shared_ptr<transport::cloud::IHttpClient> inner, std::string url);

    Result<transport::cloud::HttpResponse> post(std::string_view url,
                                                const std::unordered_map<std::string, std::string>& headers,
                                                std::string_view body) override;

    const std::vector<std::string>& requested_urls() const { return requested_urls_; }

private:
    std::shared_ptr<transport::cloud::IHttpClient> inner_;
    std::string url_;
    std::vector<std::string> requested_urls_;
};

}  // namespace zentravik::testing
