/*
 * Runs a DriverSession set to the cloud connection type and checks what it logs, sends and
 * returns. The first test lets the session build its own transport from the stored type; the other
 * two hand it an HTTP transport whose client sends its traffic to a local test server. There the
 * replies are set up before the operations run, and the server's requests or the session's last
 * error are read afterwards. The locale is shared by the process, so the fixture sets it before a
 * test and resets it after.
 */
#include "core/DriverSession.h"

#include "infra/Locale.h"
#include "transport/cloud/CloudTransportFactory.h"

#include "support/HttpClientDoubles.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

using zentravik::ConnectionType;
using zentravik::PacketKind;
using zentravik::Result;
using zentravik::TestResult;
using zentravik::core::DriverSession;
using zentravik::core::ParameterStore;
using zentravik::infra::Locale;
using zentravik::testing::HttpTestReply;
using zentravik::testing::HttpTestServer;
using zentravik::testing::LogCapture;
using zentravik::testing::RedirectingHttpClient;
namespace transport = zentravik::transport;

class DriverSessionCloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Locale::set_locale(std::wstring_view(L"en"));
        // Stored in lower case: the parameters record repeats it as given, while the connect
        // record and the request bodies carry AB12-CD34.
        store.set_device_id(L"ab12-cd34");
        store.set_connection_type(ConnectionType::Cloud);
    }
    void TearDown() override { Locale::reset_for_tests(); }

    // Declared before the session, which is built from it: members are initialised in declaration
    // order.
    ParameterStore store;
    DriverSession session{store};
};

// Connecting over the cloud sends nothing, so the session's own cloud transport shows itself
// without traffic: by its connect record, and by staying for the close.
TEST_F(DriverSessionCloudTest, ConnectionTypeZeroCreatesTheCloudTransport)
{
    store.set_ip_address("192.168.001.020");  // the cloud transport does not read it
    const LogCapture log;

    EXPECT_FALSE(session.open().has_value());
    EXPECT_EQ(nullptr, session.last_error());
    EXPECT_FALSE(session.close().has_value());
    EXPECT_EQ((std::vector<std::string>{
                  "Connection parameters: DeviceID=ab12-cd34, ConnectionType=0, "
                  "EventLogging=false, IpAddress=192.168.001.020",
                  "ConnectEquipment: start", "Cloud connect: DeviceID=AB12-CD34",
                  "ConnectEquipment: success",
                  "DisconnectEquipment: start", "DisconnectEquipment: success"}),
              log.texts());
}

TEST_F(DriverSessionCloudTest, OperationsReachTheServiceOverHttp)
{
    HttpTestServer server;
    // Replies are used in queue order: the first answers the test, the second the upload, the
    // third the download.
    server.enqueue(HttpTestReply::json(200, R"({"success":true})"));
    server.enqueue(HttpTestReply::json(200, R"({"success":true,"message":"stored"})"));
    // The downloaded table travels in the message field, so its Cyrillic text must survive the
    // decoding from UTF-8.
    server.enqueue(
        HttpTestReply::json(200, R"({"success":true,"message":"<table>строка</table>"})"));
    auto client = std::make_shared<RedirectingHttpClient>(
        transport::cloud::create_default_http_client(), server.url());
    session.set_transport(transport::create_http_transport(client));

    const Result<TestResult> tested = session.device_test();
    ASSERT_TRUE(std::holds_alternative<TestResult>(tested));
    EXPECT_EQ(L"Cloud service is available", std::get<TestResult>(tested).description);

    EXPECT_FALSE(session.upload_table(L"<table>Молоко</table>", PacketKind::First).has_value());

    const Result<std::wstring> downloaded = session.download_table();
    ASSERT_TRUE(std::holds_alternative<std::wstring>(downloaded));
    EXPECT_EQ(L"<table>строка</table>", std::get<std::wstring>(downloaded));

    EXPECT_FALSE(session.clear_table().has_value());  // not carried to the service
    EXPECT_EQ(nullptr, session.last_error());

    const std::vector<std::string> requests = server.requests();
    // Four operations but three requests, because the clear sends none. The count is asserted
    // first since the checks below index up to 2.
    ASSERT_EQ(3u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].find(R"({"PING1C":" "})"));
    // A substring search, so whatever else the captured request holds does not matter. The
    // identifier is upper case here and PacketKind::First has become the word "first".
    EXPECT_NE(std::string::npos,
              requests[1].find(R"({"POST1C":{"DEVICEID":"AB12-CD34","PACKETS":"first",)"
                               R"("TYPE":"GOODSTABLE","XML":"<table>Молоко</table>"}})"));
    EXPECT_NE(std::string::npos,
              requests[2].find(R"({"GET1C":{"DEVICEID":"AB12-CD34","TYPE":"DOWNLOADTABLE"}})"));
}

TEST_F(DriverSessionCloudTest, AFailedAnswerBecomesTheLastError)
{
    HttpTestServer server;
    // The HTTP status is 200, so it is the success field in the body that makes the upload fail.
    server.set_default(HttpTestReply::json(200, R"({"success":false,"message":"quota"})"));
    auto client = std::make_shared<RedirectingHttpClient>(
        transport::cloud::create_default_http_client(), server.url());
    session.set_transport(transport::create_http_transport(client));
    const LogCapture log;

    const auto error = session.upload_table(L"<table/>", PacketKind::Last);
    ASSERT_TRUE(error.has_value());
    ASSERT_NE(nullptr, session.last_error());
    EXPECT_EQ(error->code, session.last_error()->code);
    EXPECT_EQ(error->message, session.last_error()->message);
    // The service's message is looked for inside the error text, which may hold more around it.
    EXPECT_NE(std::wstring::npos, error->message.find(L"quota"));
    EXPECT_EQ("error", log.records().back().level);
    // rfind with position 0 can match only at the start, so a result of 0 means the record begins
    // with this prefix.
    EXPECT_EQ(0u, log.records().back().text.rfind("UploadTable failed: code=", 0));
}

}  // namespace
