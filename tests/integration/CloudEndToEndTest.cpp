// Whole cloud sessions through the add-in's entry points and interfaces, posted over real HTTP
// to a test server on 127.0.0.1: the facade's test client puts the server's URL in place of
// the service's. That client can only be set from inside, so these calls go to the driver's
// code linked into this program.
#include "integration/DriverHost.h"

#include "addin/EquipmentDriverFacade.h"
#include "transport/cloud/CloudTransportFactory.h"

#include "support/HttpClientDoubles.h"
#include "support/HttpTestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace zentravik::testing;
using zentravik::addin::facade;

// The checks below expect each inner quote to arrive as \" in the JSON body and the Cyrillic as
// plain UTF-8, so both must stay in this text.
const std::string kTable = "<Table><Row Name=\"Хлеб\" Qty=\"2\"/></Table>";

// The identifier is pasted into the XML unescaped, so it must hold no markup. ConnectionType 0
// selects the cloud; the direct tests pass 1.
std::u16string cloud_settings(const std::u16string& device_id)
{
    return u"<Settings><Parameter Name=\"DeviceID\" Value=\"" + device_id +
           u"\"/><Parameter Name=\"ConnectionType\" Value=\"0\"/></Settings>";
}

// The facade is shared by the whole program, so it is reset on both sides of each test. The server
// is a member: it is built before SetUp and destroyed after TearDown, which keeps its URL valid
// for every call a test makes.
class CloudEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the client is installed, so whatever it clears cannot include
        // this client.
        facade().reset_for_tests();
        facade().set_test_http_client(std::make_shared<RedirectingHttpClient>(
            zentravik::transport::cloud::create_default_http_client(), server.url()));
    }
    void TearDown() override { facade().reset_for_tests(); }

    HttpTestServer server;
};

// Both rounds share one server but get a new host object each, so request counts are compared with
// a snapshot and never with a fixed number.
TEST_F(CloudEndToEnd, WholeSessionInBothLanguages)
{
    struct Case {
        const char16_t* language;
        const char16_t* available;
        const char16_t* upload_failed;
    };
    const Case cases[] = {
        {u"en", u"Cloud service is available", u"Failed to upload to the cloud: quota"},
        {u"ru", u"Облачный сервис доступен", u"Ошибка выгрузки в облако: quota"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.language));
        HostObject host(linked_driver());
        host.set_language(c.language);
        const std::size_t before = server.requests().size();

        Arguments connect(3);
        // The identifier goes in as 1a2b-3c4d and must come back through the first parameter as
        // 1A2B-3C4D.
        connect.text(2, cloud_settings(u"1a2b-3c4d"));
        FunctionResult connected = call_function(host, kConnect, connect);
        ASSERT_TRUE(succeeded(connected));
        EXPECT_EQ(host.take(connect[0]), u"1A2B-3C4D");
        EXPECT_EQ(server.requests().size(), before) << "connecting sends nothing";

        Arguments test(4);
        test.text(1, cloud_settings(u"1A2B-3C4D"));
        FunctionResult tested = call_function(host, kTest, test);
        EXPECT_TRUE(succeeded(tested));
        // Taken now to free the driver's block, but compared only at the end of the round.
        const std::u16string available = host.take(test[2]).value_or(u"");
        // The text is not checked, yet its block must be freed or the host object's destructor
        // fails the test.
        host.take(test[3]);

        for (const char16_t* packet : {u"first", u"regular", u"last"}) {
            Arguments upload(3);
            // No reply has been queued up to here, so the connection test and these uploads depend
            // on the server's default answer counting as success.
            upload.text(0, u"1A2B-3C4D").text(1, utf16(kTable)).text(2, packet);
            FunctionResult uploaded = call_function(host, kUpload, upload);
            EXPECT_TRUE(succeeded(uploaded)) << utf8(packet);
            // The newest request belongs to the upload just made, so each packet kind is checked
            // against its own body.
            const std::string request = server.requests().back();
            EXPECT_NE(request.find("applicationid: 1A2B-3C4D"), std::string::npos) << request;
            EXPECT_NE(request.find("\"PACKETS\":\"" + utf8(packet) + "\""), std::string::npos) << request;
            EXPECT_NE(request.find(R"("XML":"<Table><Row Name=\"Хлеб\" Qty=\"2\"/></Table>")"), std::string::npos)
                << request;
        }

        // The table travels as a string in the answer's message field, and the download must hand
        // over exactly that field.
        server.enqueue(HttpTestReply::json(200, R"({"success":true,"message":"<Table><Row/></Table>"})"));
        Arguments download(2);
        download.text(0, u"1A2B-3C4D");
        FunctionResult downloaded = call_function(host, kDownload, download);
        EXPECT_TRUE(succeeded(downloaded));
        EXPECT_EQ(host.take(download[1]), u"<Table><Row/></Table>");

        const std::size_t sent = server.requests().size();
        Arguments clear(1);
        FunctionResult cleared = call_function(host, kClear, clear);
        EXPECT_TRUE(succeeded(cleared));
        EXPECT_EQ(server.requests().size(), sent) << "clearing is not carried to the service";

        // The service's status code does not matter, only its answer.
        server.enqueue(HttpTestReply::json(200, R"({"success":false,"message":"quota"})"));
        Arguments upload(3);
        upload.text(0, u"").text(1, utf16(kTable)).text(2, u"last");
        FunctionResult refused = call_function(host, kUpload, upload);
        EXPECT_TRUE(refused.called);
        // A refusal still counts as a completed call: called is true and only the returned value
        // is false.
        EXPECT_FALSE(native_variant_bool(&refused.ret));
        // Read before the disconnect, because a later successful call can reset the stored error.
        // The text is the localized phrase followed by the service's own message, here "quota".
        const HostError error = last_error(host);
        EXPECT_EQ(error.code, 502u);

        Arguments disconnect(1);
        FunctionResult disconnected = call_function(host, kDisconnect, disconnect);
        EXPECT_TRUE(succeeded(disconnected));

        EXPECT_EQ(available, c.available);
        EXPECT_EQ(error.text, c.upload_failed);
    }
}

TEST_F(CloudEndToEnd, ServiceThatCannotBeReachedIsACode500)
{
    // Replaces the client SetUp installed. Port 1 on the loopback address is expected to have no
    // listener, so the request fails without an answer.
    facade().set_test_http_client(std::make_shared<RedirectingHttpClient>(
        zentravik::transport::cloud::create_default_http_client(), "http://127.0.0.1:1/v4"));
    HostObject host(linked_driver());
    host.set_language(u"en");
    Arguments test(4);
    test.text(1, cloud_settings(u"1A2B-3C4D"));
    FunctionResult tested = call_function(host, kTest, test);
    EXPECT_TRUE(tested.called);
    EXPECT_FALSE(native_variant_bool(&tested.ret));
    // The fallback "(none)" makes a missing text differ from an empty error text, so the
    // comparison below cannot pass by accident.
    const std::u16string shown = host.take(test[2]).value_or(u"(none)");
    host.take(test[3]);
    const HostError error = last_error(host);
    EXPECT_EQ(error.code, 500u);
    EXPECT_EQ(shown, error.text) << "the test shows the error's own text";
}

}  // namespace
