/*
 * Stands in for the cloud HTTP client in tests: one double answers posts from a script, the other
 * passes them on to a fixed URL. Outcomes queued by answer() and fail() are taken from the front,
 * one per post, so their order is the order of the calls. Both doubles keep what they were asked
 * for, to be checked afterwards.
 */
#include "support/HttpClientDoubles.h"

#include <utility>

namespace zentravik::testing {

using transport::cloud::HttpResponse;

ScriptedHttpClient& ScriptedHttpClient::answer(long status, std::string body)
{
    script_.push_back(HttpResponse{status, std::move(body)});
    return *this;
}

ScriptedHttpClient& ScriptedHttpClient::fail(DriverError error)
{
    script_.push_back(std::move(error));
    return *this;
}

Result<HttpResponse> ScriptedHttpClient::post(std::string_view url,
                                              const std::unordered_map<std::string, std::string>& headers,
                                              std::string_view body)
{
    // Recorded before the script is consulted, so a post that fails by script is recorded too.
    posts_.push_back({std::string(url), headers, std::string(body)});
    if (script_.empty()) return HttpResponse{200, R"({"success":true})"};
    Result<HttpResponse> outcome = std::move(script_.front());
    script_.pop_front();
    return outcome;
}

RedirectingHttpClient::RedirectingHttpClient(std::shared_ptr<transport::cloud::IHttpClient> inner, std::string url)
    : inner_(std::move(inner)), url_(std::move(url))
{
}

Result<HttpResponse> RedirectingHttpClient::post(std::string_view url,
                                                 const std::unordered_map<std::string, std::string>& headers,
                                                 std::string_view body)
{
    requested_urls_.emplace_back(url);
    return inner_->post(url_, headers, body);
}

}  // namespace zentravik::testing
