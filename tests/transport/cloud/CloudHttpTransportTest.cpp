#include "transport/cloud/CloudHttpTransport.h"

#include "addin/FailingAllocation.h"
#include "infra/Locale.h"
#include "support/HttpClientDoubles.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "transport/cloud/AsioHttpClient.h"
#include "transport/cloud/CloudRequestBuilder.h"
#include "transport/cloud/CloudTransportFactory.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <optional>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::MaybeError;
using zentravik::PacketKind;
using zentravik::Result;
using zentravik::TestResult;
using zentravik::infra::Locale;
using zentravik::testing::allocations_on_this_thread;
using zentravik::testing::FailNextAllocation;
using zentravik::testing::HttpTestReply;
using zentravik::testing::HttpTestServer;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::testing::RedirectingHttpClient;
using zentravik::testing::ScriptedHttpClient;
using zentravik::transport::create_http_transport;
using zentravik::transport::ITransport;
using zentravik::transport::cloud::CloudHttpTransport;
using zentravik::transport::cloud::CloudRequestBuilder;
using zentravik::transport::cloud::create_asio_http_client_impl;
using zentravik::transport::cloud::create_default_http_client;
using zentravik::transport::cloud::default_http_client_limits;
using zentravik::transport::cloud::HttpClientLimits;
using zentravik::transport::cloud::kApiUrl;
using zentravik::transport::cloud::kAuthorizationHeader;
using zentravik::transport::cloud::parse_http_url;

using Headers = std::unordered_map<std::string, std::string>;

const std::wstring kInvalidId = L"Invalid application identifier (DeviceID)";
const std::wstring kIdNotSet = L"Application identifier (DeviceID) is not set";
const std::wstring kUnavailable = L"Cloud service is unavailable";
const std::wstring kUploadFailed = L"Failed to upload to the cloud";
const std::wstring kDownloadFailed = L"Failed to download from the cloud";

template <typename Code>
std::string asio_text(Code code)
{
    return asio::error_code(code).message();
}

Headers headers_of(const std::string& device_id)
{
    return {{"applicationid", device_id},
            {"Authorization", std::string(kAuthorizationHeader)},
            {"Content-Type", "application/json"}};
}

void expect_error(const MaybeError& error, DriverErrorCode code, const std::wstring& message)
{
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(code, error->code);
    EXPECT_EQ(message, error->message);
}

template <typename T>
void expect_error(const Result<T>& outcome, DriverErrorCode code, const std::wstring& message)
{
    ASSERT_EQ(1u, outcome.index());
    expect_error(MaybeError(std::get<DriverError>(outcome)), code, message);
}

class CloudHttpTransportTest : public ::testing::Test {
protected:
    void SetUp() override { Locale::set_locale(std::wstring_view(L"en")); }
    void TearDown() override { Locale::set_locale(std::wstring_view(L"ru")); }

    LogCapture log_;
    std::shared_ptr<ScriptedHttpClient> client_ = std::make_shared<ScriptedHttpClient>();
    CloudHttpTransport transport_{client_};
};

TEST(CloudSettingsTest, TheServiceUrlIsPlainHttpOnPort80UnderV4)
{
    const auto url = parse_http_url(kApiUrl);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ("80", url->port);
    EXPECT_EQ("/v4", url->path);
    EXPECT_EQ(0u, kAuthorizationHeader.find("Basic "));
    EXPECT_LT(6u, kAuthorizationHeader.size());
}

TEST_F(CloudHttpTransportTest, ConnectStoresTheNormalisedIdentifierAndSendsNothing)
{
    struct Case {
        std::wstring given;
        std::string stored;
    };
    const Case cases[] = {
        {L"1a2b-3c4d", "1A2B-3C4D"},
        {L"\x0430\x0432\x0441\x0435-0000", "ABCE-0000"},  // Cyrillic look-alikes
        {L"FFFF-0000", "FFFF-0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(std::nullopt, transport_.connect(c.given));
        EXPECT_TRUE(transport_.is_connected());
        EXPECT_EQ(std::nullopt, transport_.upload(L"t", PacketKind::First));
        EXPECT_EQ(c.stored, client_->posts().back().headers.at("applicationid"));
        EXPECT_EQ(LogRecord({"info", "Cloud connect: DeviceID=" + c.stored}), log_.records().back());
    }
    EXPECT_EQ(3u, client_->posts().size());
}

TEST_F(CloudHttpTransportTest, AnInvalidIdentifierIsRefusedAndKeepsTheStoredOne)
{
    expect_error(transport_.connect(L"1A2B3C4D"), DriverErrorCode::InvalidParameter, kInvalidId);
    EXPECT_FALSE(transport_.is_connected());
    ASSERT_EQ(std::nullopt, transport_.connect(L"1A2B-3C4D"));
    expect_error(transport_.connect(L"1A2B-3C4G"), DriverErrorCode::InvalidParameter, kInvalidId);
    EXPECT_TRUE(transport_.is_connected());
    EXPECT_EQ(std::nullopt, transport_.upload(L"t", PacketKind::First));
    EXPECT_EQ("1A2B-3C4D", client_->posts().back().headers.at("applicationid"));

    const std::vector<LogRecord> records = log_.records();
    const LogRecord refusal{"error", "Cloud connect: code=18 Invalid application identifier (DeviceID)"};
    EXPECT_EQ(2, std::count(records.begin(), records.end(), refusal));

    // test and download refuse it too, without a record of their own and without a request.
    expect_error(transport_.test(L"bad"), DriverErrorCode::InvalidParameter, kInvalidId);
    expect_error(transport_.download(L"bad"), DriverErrorCode::InvalidParameter, kInvalidId);
    EXPECT_EQ(1u, client_->posts().size());
    EXPECT_EQ(records.size(), log_.records().size());
}

TEST_F(CloudHttpTransportTest, UploadNeedsAnIdentifierAndPostsTheTable)
{
    expect_error(transport_.upload(L"<t/>", PacketKind::First), DriverErrorCode::UploadFailed, kIdNotSet);
    EXPECT_TRUE(client_->posts().empty());

    ASSERT_EQ(std::nullopt, transport_.connect(L"1a2b-3c4d"));
    for (PacketKind kind : {PacketKind::First, PacketKind::Regular, PacketKind::Last}) {
        ASSERT_EQ(std::nullopt, transport_.upload(L"<Товар/>", kind));
        const auto& post = client_->posts().back();
        EXPECT_EQ(kApiUrl, post.url);
        EXPECT_EQ(headers_of("1A2B-3C4D"), post.headers);
        EXPECT_EQ(CloudRequestBuilder::build_post("1A2B-3C4D", "<Товар/>", kind), post.body);
    }
    transport_.disconnect();
    EXPECT_FALSE(transport_.is_connected());
    expect_error(transport_.upload(L"<t/>", PacketKind::First), DriverErrorCode::UploadFailed, kIdNotSet);
    EXPECT_EQ(3u, client_->posts().size());
}

TEST_F(CloudHttpTransportTest, ATableThatIsNotUtf8IsAFailedUploadAndIsNotSent)
{
    if (sizeof(wchar_t) != 4) GTEST_SKIP() << "wide text always converts to well-formed UTF-8 here";
    ASSERT_EQ(std::nullopt, transport_.connect(L"1A2B-3C4D"));
    const std::wstring table = L"<t>" + std::wstring(1, static_cast<wchar_t>(-1)) + L"</t>";
    expect_error(transport_.upload(table, PacketKind::Last), DriverErrorCode::UploadFailed, kUploadFailed);
    EXPECT_TRUE(client_->posts().empty());
}

TEST_F(CloudHttpTransportTest, TestPingsAndStoresTheIdentifierOnlyOnSuccess)
{
    client_->answer(200, R"({"success":false,"message":"down"})").answer(200, R"({"success":true,"message":"x"})");
    expect_error(transport_.test(L"1a2b-3c4d"), DriverErrorCode::TestFailed, kUnavailable + L": down");
    EXPECT_FALSE(transport_.is_connected());

    const Result<TestResult> passed = transport_.test(L"1a2b-3c4d");
    ASSERT_EQ(0u, passed.index());
    EXPECT_TRUE(std::get<TestResult>(passed).success);
    EXPECT_EQ(L"Cloud service is available", std::get<TestResult>(passed).description);
    EXPECT_TRUE(transport_.is_connected());
    for (const auto& post : client_->posts()) {
        EXPECT_EQ(kApiUrl, post.url);
        EXPECT_EQ(headers_of("1A2B-3C4D"), post.headers);
        EXPECT_EQ(R"({"PING1C":" "})", post.body);
    }
    const std::vector<LogRecord> records = log_.records();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(LogRecord({"error", "Cloud EquipmentTest: code=501 Cloud service is unavailable: down"}), records[0]);
}

template <typename T>
MaybeError error_of(const Result<T>& outcome)
{
    if (const auto* error = std::get_if<DriverError>(&outcome)) return *error;
    return std::nullopt;
}

struct Operation {
    const char* name;
    std::function<MaybeError(ITransport&)> run;
    DriverErrorCode code;
    std::wstring prefix;
};

const Operation kPostingOperations[] = {
    {"test", [](ITransport& t) { return error_of(t.test(L"1a2b-3c4d")); }, DriverErrorCode::TestFailed,
     kUnavailable},
    {"upload", [](ITransport& t) { return t.upload(L"<t/>", PacketKind::Regular); }, DriverErrorCode::UploadFailed,
     kUploadFailed},
    {"download", [](ITransport& t) { return error_of(t.download(L"1a2b-3c4d")); },
     DriverErrorCode::ExchangeFailed, kDownloadFailed},
};

// Every answer of the service is judged by its JSON alone, for each operation that posts.
TEST_F(CloudHttpTransportTest, AnswersAreJudgedByTheirJsonAlone)
{
    struct Case {
        long status;
        const char* body;
        std::optional<std::wstring> tail;  // no value: success
    };
    const Case cases[] = {
        {200, R"({"success":true})", std::nullopt},
        {500, R"({"success":true,"message":"fine"})", std::nullopt},
        {200, R"({"success":false,"message":"M"})", L": M"},
        {200, R"({"success":false,"message":"Нет связи"})", L": Нет связи"},
        {200, R"({"success":false,"message":{"b":1,"a":2}})", L": {\"a\":2,\"b\":1}"},
        {200, R"({"success":false,"message":""})", L""},
        {200, R"({"success":false})", L""},
        {200, R"({"message":"no flag"})", L": no flag"},
        {200, R"({"success":"true","message":"M"})", L""},
        {200, "<html>Bad gateway</html>", L""},
        {404, "", L""},
    };
    for (const Operation& operation : kPostingOperations) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(operation.name) + " " + c.body);
            auto client = std::make_shared<ScriptedHttpClient>();
            CloudHttpTransport transport(client);
            ASSERT_EQ(std::nullopt, transport.connect(L"1A2B-3C4D"));
            client->answer(c.status, c.body);
            const MaybeError error = operation.run(transport);
            ASSERT_EQ(1u, client->posts().size());
            if (!c.tail) {
                EXPECT_EQ(std::nullopt, error);
                continue;
            }
            expect_error(error, operation.code, operation.prefix + *c.tail);
            EXPECT_TRUE(transport.is_connected());
        }
    }
}

TEST_F(CloudHttpTransportTest, HttpFailuresReachTheCallerUnchanged)
{
    const DriverError failure{DriverErrorCode::ConnectFailed, L"Failed to resolve server address"};
    for (const Operation& operation : kPostingOperations) {
        SCOPED_TRACE(operation.name);
        auto client = std::make_shared<ScriptedHttpClient>();
        CloudHttpTransport transport(client);
        ASSERT_EQ(std::nullopt, transport.connect(L"1A2B-3C4D"));
        client->fail(failure);
        expect_error(operation.run(transport), failure.code, failure.message);
    }
    for (const LogRecord& record : log_.records()) {
        EXPECT_EQ(std::string::npos, record.text.find("Cloud EquipmentTest")) << record.text;
    }
}

TEST_F(CloudHttpTransportTest, DownloadReturnsTheMessageAsTheTable)
{
    struct Case {
        const char* body;
        std::wstring table;
    };
    const Case cases[] = {
        {R"({"success":true,"message":"<Таблица/>"})", L"<Таблица/>"},
        {R"({"success":true})", L""},
        {R"({"success":true,"message":5})", L"5"},
        {R"({"success":true,"message":null})", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        client_->answer(200, c.body);
        const Result<std::wstring> table = transport_.download(L"1a2b-3c4d");
        ASSERT_EQ(0u, table.index());
        EXPECT_EQ(c.table, std::get<std::wstring>(table));
        EXPECT_EQ(headers_of("1A2B-3C4D"), client_->posts().back().headers);
        EXPECT_EQ(R"({"GET1C":{"DEVICEID":"1A2B-3C4D","TYPE":"DOWNLOADTABLE"}})", client_->posts().back().body);
    }
}

TEST_F(CloudHttpTransportTest, AFailedDownloadStillStoresTheIdentifier)
{
    client_->fail({DriverErrorCode::ConnectFailed, L"Failed to connect to server"});
    ASSERT_EQ(1u, transport_.download(L"1a2b-3c4d").index());
    EXPECT_TRUE(transport_.is_connected());
    client_->answer(200, R"({"success":false})");
    ASSERT_EQ(1u, transport_.download(L"0000-ffff").index());
    ASSERT_EQ(std::nullopt, transport_.upload(L"t", PacketKind::First));
    EXPECT_EQ("0000-FFFF", client_->posts().back().headers.at("applicationid"));
}

TEST_F(CloudHttpTransportTest, ClearSucceedsAtOnceAndSendsNothing)
{
    for (const wchar_t* id : {L"1A2B-3C4D", L"not an id", L""}) {
        EXPECT_EQ(std::nullopt, transport_.clear(id));
        ASSERT_EQ(std::nullopt, transport_.connect(L"1A2B-3C4D"));
        EXPECT_EQ(std::nullopt, transport_.clear(id));
        transport_.disconnect();
    }
    EXPECT_TRUE(client_->posts().empty());
}

TEST(CloudTransportFactoryTest, TheFactoryUsesTheGivenClientOrTheDefaultOne)
{
    auto client = std::make_shared<ScriptedHttpClient>();
    const std::shared_ptr<ITransport> transport = create_http_transport(client);
    ASSERT_NE(nullptr, transport);
    EXPECT_FALSE(transport->is_connected());
    ASSERT_EQ(0u, transport->test(L"1A2B-3C4D").index());
    EXPECT_EQ(1u, client->posts().size());
    EXPECT_TRUE(transport->is_connected());

    EXPECT_NE(nullptr, create_default_http_client());
    const std::shared_ptr<ITransport> own = create_http_transport(nullptr);
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(std::nullopt, own->connect(L"1A2B-3C4D"));
    EXPECT_EQ(std::nullopt, own->clear(L"1A2B-3C4D"));
}

// The transport over the real client, posting to the test server in place of the service.
class CloudOverHttpTest : public ::testing::Test {
protected:
    void SetUp() override { Locale::set_locale(std::wstring_view(L"en")); }
    void TearDown() override { Locale::set_locale(std::wstring_view(L"ru")); }

    std::string request_of(const std::string& device_id, const std::string& body) const
    {
        std::string text = "POST /v4 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& [name, value] : headers_of(device_id)) text += name + ": " + value + "\r\n";
        return text + "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Short for the answers that never come, long beside a dribble of a few pieces.
    static HttpClientLimits short_deadline()
    {
        HttpClientLimits limits = default_http_client_limits();
        limits.deadline = std::chrono::milliseconds(300);
        return limits;
    }

    LogCapture log_;
    HttpTestServer server_;
    std::shared_ptr<RedirectingHttpClient> client_ =
        std::make_shared<RedirectingHttpClient>(create_asio_http_client_impl(short_deadline()), server_.url("/v4"));
    std::shared_ptr<ITransport> transport_ = create_http_transport(client_);
};

TEST_F(CloudOverHttpTest, EveryOperationIsOnePostOfItsRequest)
{
    server_.enqueue(HttpTestReply::json(200, R"({"success":true,"message":"ignored"})"));
    server_.enqueue(HttpTestReply::json(200, R"({"success":true})"));
    server_.enqueue(HttpTestReply::without_length(500, R"({"success":true})"));
    server_.enqueue(HttpTestReply::json(200, R"({"success":true})").dribbled(16));
    server_.enqueue(HttpTestReply::json(200, R"({"success":true,"message":"<Таблица>\n</Таблица>"})"));

    const Result<TestResult> tested = transport_->test(L"1a2b-3c4d");
    ASSERT_EQ(0u, tested.index());
    EXPECT_EQ(L"Cloud service is available", std::get<TestResult>(tested).description);
    EXPECT_EQ(std::nullopt, transport_->upload(L"<Товар \"1\"/>", PacketKind::First));
    EXPECT_EQ(std::nullopt, transport_->upload(L"<b/>", PacketKind::Regular));
    EXPECT_EQ(std::nullopt, transport_->upload(L"<c/>", PacketKind::Last));
    const Result<std::wstring> table = transport_->download(L"1A2B-3C4D");
    ASSERT_EQ(0u, table.index());
    EXPECT_EQ(L"<Таблица>\n</Таблица>", std::get<std::wstring>(table));
    EXPECT_EQ(std::nullopt, transport_->clear(L"1A2B-3C4D"));

    const std::string id = "1A2B-3C4D";
    const std::vector<std::string> expected{
        request_of(id, R"({"PING1C":" "})"),
        request_of(id, *CloudRequestBuilder::build_post(id, "<Товар \"1\"/>", PacketKind::First)),
        request_of(id, *CloudRequestBuilder::build_post(id, "<b/>", PacketKind::Regular)),
        request_of(id, *CloudRequestBuilder::build_post(id, "<c/>", PacketKind::Last)),
        request_of(id, R"({"GET1C":{"DEVICEID":"1A2B-3C4D","TYPE":"DOWNLOADTABLE"}})"),
    };
    EXPECT_EQ(expected, server_.requests());
    EXPECT_EQ(std::vector<std::string>(5, std::string(kApiUrl)), client_->requested_urls());
}

TEST_F(CloudOverHttpTest, FailuresFollowTheErrorTable)
{
    server_.enqueue(HttpTestReply::json(200, R"({"success":false,"message":"no such app"})"));
    server_.enqueue(HttpTestReply::silence());
    server_.enqueue(HttpTestReply::raw("HTTP/1.1 200 OK\r\n"));
    server_.enqueue(HttpTestReply::json(502, "<html>Bad gateway</html>"));
    server_.enqueue(HttpTestReply::raw("SPAM\r\nA: b\r\n\r\n"));

    expect_error(transport_->test(L"1A2B-3C4D"), DriverErrorCode::TestFailed, kUnavailable + L": no such app");
    ASSERT_EQ(std::nullopt, transport_->connect(L"1A2B-3C4D"));
    expect_error(transport_->upload(L"<t/>", PacketKind::First), DriverErrorCode::ConnectFailed,
                 L"Failed to receive HTTP response");
    expect_error(transport_->upload(L"<t/>", PacketKind::First), DriverErrorCode::ConnectFailed,
                 L"Failed to receive HTTP response");
    expect_error(transport_->download(L"1A2B-3C4D"), DriverErrorCode::ExchangeFailed, kDownloadFailed);
    expect_error(transport_->test(L"1A2B-3C4D"), DriverErrorCode::ConnectFailed, L"Invalid HTTP response");

    std::vector<std::string> errors;
    for (const LogRecord& record : log_.records()) {
        if (record.level == "error") errors.push_back(record.text);
    }
    EXPECT_EQ((std::vector<std::string>{
                  "Cloud EquipmentTest: code=501 Cloud service is unavailable: no such app",
                  "HTTP client: read response: " + asio_text(asio::error::timed_out),
                  "HTTP client: read response: " + asio_text(asio::error::eof),
                  "HTTP client: parse response: invalid HTTP response"}),
              errors);
}

TEST_F(CloudOverHttpTest, TheCredentialNeverReachesTheLogOrAnErrorText)
{
    server_.enqueue(HttpTestReply::json(200, R"({"success":false,"message":"denied"})"));
    server_.enqueue(HttpTestReply::silence());
    server_.enqueue(HttpTestReply::raw("garbage\r\n\r\n"));
    server_.enqueue(HttpTestReply::announcing(100, "{}"));
    server_.enqueue(HttpTestReply::json(200, R"({"success":false})"));
    server_.enqueue(HttpTestReply::json(200, R"({"success":true})"));

    std::vector<std::wstring> texts;
    const auto keep = [&texts](const MaybeError& error) {
        if (error) texts.push_back(error->message);
    };
    keep(error_of(transport_->test(L"1A2B-3C4D")));
    keep(transport_->connect(L"1A2B-3C4D"));
    keep(transport_->upload(L"<t/>", PacketKind::First));
    keep(error_of(transport_->download(L"1A2B-3C4D")));
    keep(transport_->upload(L"<t/>", PacketKind::Last));
    keep(transport_->upload(L"<t/>", PacketKind::Last));
    keep(error_of(transport_->test(L"1A2B-3C4D")));
    EXPECT_EQ(5u, texts.size());
    EXPECT_EQ(6u, server_.requests().size());

    const std::string credential(kAuthorizationHeader.substr(kAuthorizationHeader.find(' ') + 1));
    const std::wstring wide_credential(credential.begin(), credential.end());
    for (const std::wstring& text : texts) EXPECT_EQ(std::wstring::npos, text.find(wide_credential));
    const std::vector<LogRecord> records = log_.records();
    EXPECT_LT(10u, records.size());
    for (const LogRecord& record : records) {
        EXPECT_EQ(std::string::npos, record.text.find(credential)) << record.text;
        EXPECT_EQ(std::string::npos, record.text.find("Authorization")) << record.text;
        EXPECT_EQ(std::string::npos, record.text.find("application/json")) << record.text;
    }
}

// Wherever an allocation fails in a connect of a fresh transport, a connect that did not
// succeed leaves it without identifier, as a failure does.
TEST(CloudHttpTransportAllocation, ConnectThatDidNotSucceedStoresNoIdentifier)
{
    bool injected = true;
    for (std::size_t after = 0; injected; ++after) {
        SCOPED_TRACE(after);
        CloudHttpTransport transport(std::make_shared<ScriptedHttpClient>());
        bool succeeded = false;
        {
            FailNextAllocation failing(after);
            try {
                succeeded = !transport.connect(L"1a2b-3c4d");
            } catch (const std::bad_alloc&) {
            }
            injected = failing.failed();
        }
        EXPECT_EQ(succeeded, transport.is_connected());
    }
}

// The same for a test whose answer reported success, at its last allocation: the ones before
// include the JSON library's, whose destructor cannot survive a failure.
TEST(CloudHttpTransportAllocation, TestThatDidNotSucceedStoresNoIdentifier)
{
    const auto run_test = [](CloudHttpTransport& transport) {
        return std::holds_alternative<TestResult>(transport.test(L"1a2b-3c4d"));
    };
    CloudHttpTransport counted(std::make_shared<ScriptedHttpClient>());
    const std::size_t before = allocations_on_this_thread();
    ASSERT_TRUE(run_test(counted));
    const std::size_t allocations = allocations_on_this_thread() - before;
    ASSERT_GT(allocations, 0u);

    CloudHttpTransport transport(std::make_shared<ScriptedHttpClient>());
    bool succeeded = false;
    {
        FailNextAllocation failing(allocations - 1);
        try {
            succeeded = run_test(transport);
        } catch (const std::bad_alloc&) {
        }
        ASSERT_TRUE(failing.failed());
    }
    EXPECT_FALSE(succeeded);
    EXPECT_FALSE(transport.is_connected());
}

}  // namespace
