#include "transport/cloud/AsioHttpClient.h"

#include "infra/Locale.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::Result;
using zentravik::infra::Locale;
using zentravik::infra::MessageId;
using zentravik::testing::HttpTestReply;
using zentravik::testing::HttpTestServer;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::transport::cloud::create_asio_http_client_impl;
using zentravik::transport::cloud::default_http_client_limits;
using zentravik::transport::cloud::HttpClientLimits;
using zentravik::transport::cloud::HttpResponse;
using zentravik::transport::cloud::IHttpClient;
using zentravik::transport::cloud::ResolvedAddresses;
using zentravik::transport::cloud::UnavailableHttpClient;

using Headers = std::unordered_map<std::string, std::string>;

const Headers kHeaders{{"applicationid", "1A2B-3C4D"},
                       {"Authorization", "Basic c2VjcmV0LXVzZXI6c2VjcmV0LXBhc3M="},
                       {"Content-Type", "application/json"}};

std::string timed_out_text()
{
    return asio::error_code(asio::error::timed_out).message();
}

std::string eof_text()
{
    return asio::error_code(asio::error::eof).message();
}

HttpClientLimits limits_with(std::chrono::milliseconds deadline, std::size_t max_body = 128u << 20)
{
    HttpClientLimits limits = default_http_client_limits();
    limits.deadline = deadline;
    limits.max_body_bytes = max_body;
    return limits;
}

std::vector<LogRecord> errors_of(const std::vector<LogRecord>& records)
{
    std::vector<LogRecord> errors;
    for (const LogRecord& record : records) {
        if (record.level == "error") errors.push_back(record);
    }
    return errors;
}

class AsioHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { Locale::set_locale(std::wstring_view(L"en")); }
    void TearDown() override { Locale::set_locale(std::wstring_view(L"ru")); }

    // The one error-level record a failed post must leave, and its returned error.
    void expect_failure(const Result<HttpResponse>& outcome, int message, const std::string& record)
    {
        ASSERT_EQ(1u, outcome.index());
        const DriverError& error = std::get<DriverError>(outcome);
        EXPECT_EQ(DriverErrorCode::ConnectFailed, error.code);
        EXPECT_EQ(Locale::get(MessageId{message}), error.message);
        const std::vector<LogRecord> errors = errors_of(log_.records());
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(record, errors[0].text);
    }

    LogCapture log_;
    HttpTestServer server_;
};

TEST_F(AsioHttpClientTest, PostsTheRequestTextAndReturnsTheAnswer)
{
    server_.enqueue(HttpTestReply::json(200, R"({"success":true,"message":"ok"})"));
    const auto client = create_asio_http_client_impl();
    const Result<HttpResponse> outcome = client->post(server_.url("/v4?x=1"), kHeaders, R"({"PING1C":" "})");

    ASSERT_EQ(0u, outcome.index());
    EXPECT_EQ(200, std::get<HttpResponse>(outcome).status);
    EXPECT_EQ(R"({"success":true,"message":"ok"})", std::get<HttpResponse>(outcome).body);

    std::string header_lines;
    for (const auto& [name, value] : kHeaders) header_lines += name + ": " + value + "\r\n";
    const std::vector<std::string> requests = server_.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST /v4?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header_lines +
                  "Connection: close\r\nContent-Length: 14\r\n\r\n{\"PING1C\":\" \"}",
              requests[0]);
    EXPECT_EQ((std::vector<LogRecord>{{"debug", "HTTP POST 127.0.0.1/v4?x=1, body bytes=14"},
                                      {"debug", "HTTP response status=200, body bytes=31"}}),
              log_.records());
}

TEST_F(AsioHttpClientTest, AnswersThatCanBeReadAreReturnedWhateverTheirStatus)
{
    struct Case {
        const char* name;
        HttpTestReply reply;
        long status;
        std::string body;
    };
    const std::string large(300000, 'L');
    const Case cases[] = {
        {"not found", HttpTestReply::json(404, "gone"), 404, "gone"},
        {"server error", HttpTestReply::json(500, R"({"success":true})"), 500, R"({"success":true})"},
        {"surplus after the announced length", HttpTestReply::announcing(5, "12345678"), 200, "12345"},
        {"no length: to the close", HttpTestReply::without_length(200, "until close"), 200, "until close"},
        {"no length, no body", HttpTestReply::without_length(201, ""), 201, ""},
        {"dribbled byte by byte", HttpTestReply::json(200, R"({"success":false})").dribbled(1), 200,
         R"({"success":false})"},
        {"dribbled, no length", HttpTestReply::without_length(200, "abcdefgh").dribbled(3), 200, "abcdefgh"},
        {"large body, announced", HttpTestReply::json(200, large), 200, large},
        {"large body, to the close", HttpTestReply::without_length(200, large), 200, large},
        {"a length past 64 bits is no length",
         HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n{}"), 200, "{}"},
    };
    const auto client = create_asio_http_client_impl();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.enqueue(c.reply);
        const Result<HttpResponse> outcome = client->post(server_.url(), kHeaders, "{}");
        ASSERT_EQ(0u, outcome.index());
        EXPECT_EQ(c.status, std::get<HttpResponse>(outcome).status);
        EXPECT_TRUE(c.body == std::get<HttpResponse>(outcome).body);
    }
    EXPECT_TRUE(errors_of(log_.records()).empty());
}

TEST_F(AsioHttpClientTest, AnswersThatCannotBeReadFailTheirStage)
{
    struct Case {
        const char* name;
        HttpTestReply reply;
        std::size_t max_body;
        int message;
        std::string record;
    };
    const std::size_t kDefaultBody = default_http_client_limits().max_body_bytes;
    const Case cases[] = {
        {"fewer body bytes than announced", HttpTestReply::announcing(10, "12345"), kDefaultBody, 24,
         "HTTP client: read response: " + eof_text()},
        {"closed before the blank line", HttpTestReply::raw("HTTP/1.1 200 OK\r\nContent-Len"), kDefaultBody, 24,
         "HTTP client: read response: " + eof_text()},
        {"closed at once", HttpTestReply::raw(""), kDefaultBody, 24, "HTTP client: read response: " + eof_text()},
        {"header block past its bound",
         HttpTestReply::raw("HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'h') + "\r\n\r\n"), kDefaultBody, 24,
         "HTTP client: read response: header block exceeds 65536 bytes"},
        {"announced past the default bound", HttpTestReply::announcing(200u << 20, "{}"), kDefaultBody, 24,
         "HTTP client: read response: announced body of 209715200 bytes exceeds 134217728 bytes"},
        {"announced past a small bound", HttpTestReply::announcing(1025, std::string(1025, 'a')), 1024, 24,
         "HTTP client: read response: announced body of 1025 bytes exceeds 1024 bytes"},
        {"unannounced body past a small bound", HttpTestReply::oversized(5000), 1024, 24,
         "HTTP client: read response: body exceeds 1024 bytes"},
        {"not an HTTP status line", HttpTestReply::raw("ICY 200 OK\r\nA: b\r\n\r\n{}"), kDefaultBody, 25,
         "HTTP client: parse response: invalid HTTP response"},
        {"status past long", HttpTestReply::raw("HTTP/1.1 99999999999999999999 X\r\nA: b\r\n\r\n"), kDefaultBody, 25,
         "HTTP client: parse response: invalid HTTP response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        server_.enqueue(c.reply);
        const auto client = create_asio_http_client_impl(limits_with(std::chrono::seconds(30), c.max_body));
        const Result<HttpResponse> outcome = client->post(server_.url(), kHeaders, "{}");
        ASSERT_EQ(1u, outcome.index());
        EXPECT_EQ(DriverErrorCode::ConnectFailed, std::get<DriverError>(outcome).code);
        EXPECT_EQ(Locale::get(MessageId{c.message}), std::get<DriverError>(outcome).message);
        const std::vector<LogRecord> errors = errors_of(log.records());
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(c.record, errors[0].text);
    }
}

TEST_F(AsioHttpClientTest, AnAnswerAtTheBodyBoundIsRead)
{
    server_.enqueue(HttpTestReply::json(200, std::string(1024, 'a')));
    server_.enqueue(HttpTestReply::without_length(200, std::string(1024, 'b')));
    const auto client = create_asio_http_client_impl(limits_with(std::chrono::seconds(30), 1024));
    for (char letter : {'a', 'b'}) {
        const Result<HttpResponse> outcome = client->post(server_.url(), kHeaders, "{}");
        ASSERT_EQ(0u, outcome.index());
        EXPECT_EQ(std::string(1024, letter), std::get<HttpResponse>(outcome).body);
    }
}

TEST_F(AsioHttpClientTest, AnAnswerThatNeverComesEndsAtTheDeadline)
{
    server_.enqueue(HttpTestReply::silence());
    const auto client = create_asio_http_client_impl(limits_with(std::chrono::milliseconds(100)));
    expect_failure(client->post(server_.url(), kHeaders, "{}"), 24, "HTTP client: read response: " + timed_out_text());
    EXPECT_EQ(1u, server_.requests().size());
}

TEST_F(AsioHttpClientTest, ADribbleSlowerThanTheDeadlineEndsAtTheDeadline)
{
    server_.enqueue(HttpTestReply::json(200, std::string(64, 'd')).dribbled(1, std::chrono::milliseconds(20)));
    const auto client = create_asio_http_client_impl(limits_with(std::chrono::milliseconds(150)));
    expect_failure(client->post(server_.url(), kHeaders, "{}"), 24, "HTTP client: read response: " + timed_out_text());
}

// A peer whose kernel takes connections that nobody accepts or reads.
class UnreadPeer {
public:
    explicit UnreadPeer(int backlog) : acceptor_(io_)
    {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen(backlog);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v4"; }

    // Takes the one place of a listen queue of length 0, so later connections wait unanswered.
    void fill_queue() { filler_.connect(acceptor_.local_endpoint()); }

private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket filler_{io_};
};

TEST_F(AsioHttpClientTest, AConnectionNobodyTakesEndsAtTheDeadline)
{
    UnreadPeer peer(0);
    peer.fill_queue();
    const auto client = create_asio_http_client_impl(limits_with(std::chrono::milliseconds(100)));
    expect_failure(client->post(peer.url(), kHeaders, "{}"), 22, "HTTP client: connect: " + timed_out_text());
}

TEST_F(AsioHttpClientTest, ARequestNobodyReadsEndsAtTheDeadline)
{
    UnreadPeer peer(8);
    const std::string body(64u << 20, 'w');
    const auto client = create_asio_http_client_impl(limits_with(std::chrono::milliseconds(200)));
    expect_failure(client->post(peer.url(), kHeaders, body), 23, "HTTP client: write request: " + timed_out_text());
}

TEST_F(AsioHttpClientTest, AHungResolverDoesNotHoldTheCallPastItsDeadline)
{
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto asked = std::make_shared<std::atomic<int>>(0);
    HttpClientLimits limits = limits_with(std::chrono::milliseconds(50));
    limits.resolver = [released, asked](const std::string& host, const std::string& port) -> ResolvedAddresses {
        if (host == "cloud.test" && port == "8080") ++*asked;
        released.wait();
        return std::string("released");
    };
    const auto client = create_asio_http_client_impl(limits);
    expect_failure(client->post("http://cloud.test:8080/v4", kHeaders, "{}"), 21,
                   "HTTP client: resolve: cloud.test:8080 " + timed_out_text());
    EXPECT_EQ(1, asked->load());
    // The abandoned lookup finishes on its own thread without touching the finished call.
    release->set_value();
}

TEST_F(AsioHttpClientTest, NamesGoThroughTheResolverAndNumericHostsDoNot)
{
    auto asked = std::make_shared<std::vector<std::string>>();
    HttpClientLimits limits = limits_with(std::chrono::seconds(30));
    limits.resolver = [asked](const std::string& host, const std::string& port) -> ResolvedAddresses {
        asked->push_back(host + ":" + port);
        if (host == "unknown.test") return std::string("Host not found");
        return std::vector<std::string>{"not an address", "127.0.0.1"};
    };
    const auto client = create_asio_http_client_impl(limits);
    const std::string port = std::to_string(server_.port());

    const Result<HttpResponse> by_name = client->post("http://cloud.test:" + port + "/v4", kHeaders, "{}");
    ASSERT_EQ(0u, by_name.index());
    ASSERT_EQ(1u, server_.requests().size());
    EXPECT_EQ(0u, server_.requests()[0].find("POST /v4 HTTP/1.1\r\nHost: cloud.test\r\n"));

    ASSERT_EQ(0u, client->post(server_.url(), kHeaders, "{}").index());
    EXPECT_EQ(std::vector<std::string>{"cloud.test:" + port}, *asked);

    expect_failure(client->post("http://unknown.test/v4", kHeaders, "{}"), 21,
                   "HTTP client: resolve: unknown.test:80 Host not found");
}

TEST_F(AsioHttpClientTest, ARefusedConnectionFailsTheConnectStage)
{
    asio::io_context io;
    asio::ip::tcp::acceptor closed(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string port = std::to_string(closed.local_endpoint().port());
    closed.close();
    const auto client = create_asio_http_client_impl(limits_with(std::chrono::seconds(5)));
    const Result<HttpResponse> outcome = client->post("http://127.0.0.1:" + port + "/v4", kHeaders, "{}");
    ASSERT_EQ(1u, outcome.index());
    EXPECT_EQ(Locale::get(MessageId{22}), std::get<DriverError>(outcome).message);
    const std::vector<LogRecord> errors = errors_of(log_.records());
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].text.find("HTTP client: connect: "));
}

TEST_F(AsioHttpClientTest, AUrlOfAnotherFormFailsBeforeAnythingIsSent)
{
    const auto client = create_asio_http_client_impl();
    const std::string url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/v4";
    expect_failure(client->post(url, kHeaders, "{}"), 20, "HTTP client: parse url: " + url);
    EXPECT_EQ(0u, server_.connection_count());
}

TEST_F(AsioHttpClientTest, MessagesFollowTheActiveLanguage)
{
    Locale::set_locale(std::wstring_view(L"ru"));
    const Result<HttpResponse> outcome = create_asio_http_client_impl()->post("ftp://x", kHeaders, "{}");
    ASSERT_EQ(1u, outcome.index());
    EXPECT_EQ(L"Неверный HTTP URL", std::get<DriverError>(outcome).message);
}

TEST_F(AsioHttpClientTest, NoHeaderValueReachesTheLog)
{
    HttpClientLimits limits = limits_with(std::chrono::milliseconds(100));
    limits.resolver = [](const std::string&, const std::string&) -> ResolvedAddresses { return std::string("no"); };
    const auto client = create_asio_http_client_impl(limits);
    server_.enqueue(HttpTestReply::json(200, "{}"));
    server_.enqueue(HttpTestReply::raw("garbage\r\n\r\n"));
    server_.enqueue(HttpTestReply::silence());
    for (const std::string& url : {server_.url(), server_.url(), server_.url(), std::string("http://name.test/"),
                                   std::string("bad")}) {
        client->post(url, kHeaders, "{}");
    }
    const std::vector<LogRecord> records = log_.records();
    EXPECT_EQ(4u, errors_of(records).size());
    for (const LogRecord& record : records) {
        for (const auto& [name, value] : kHeaders) {
            EXPECT_EQ(std::string::npos, record.text.find(value)) << record.text;
        }
        EXPECT_EQ(std::string::npos, record.text.find("c2VjcmV0")) << record.text;
    }
}

TEST(UnavailableHttpClientTest, EveryPostFailsWithTheDisabledMessage)
{
    Locale::set_locale(std::wstring_view(L"en"));
    LogCapture log;
    UnavailableHttpClient client;
    const Result<HttpResponse> outcome = client.post("http://127.0.0.1:1/v4", kHeaders, "{}");
    ASSERT_EQ(1u, outcome.index());
    EXPECT_EQ(DriverErrorCode::ConnectFailed, std::get<DriverError>(outcome).code);
    EXPECT_EQ(L"HTTP client is unavailable (cloud transport disabled at build time)",
              std::get<DriverError>(outcome).message);
    EXPECT_TRUE(log.records().empty());
    Locale::set_locale(std::wstring_view(L"ru"));
}

}  // namespace
