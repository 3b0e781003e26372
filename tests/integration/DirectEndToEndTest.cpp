// Whole sessions through the loaded library against the app simulator on 127.0.0.1:8412. The
// test program runs in a network namespace of its own, so the fixed port is private to it.
#include "integration/DriverHost.h"

#include "support/AppSimulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace zentravik::testing;

// The simulator is given the upper-case form, while the first test connects with 1a2b-3c4d; the
// two match only if the driver changes the case before it sends.
const std::string kDeviceId = "1A2B-3C4D";
// Cyrillic, an emoji beyond the basic plane and XML markup: the text must cross the interface,
// the wire and back unchanged.
const std::string kTable = "<Table><Row Name=\"Молоко 🥛\" Qty=\"3\"/></Table>";

// The settings name an address but no port, so the simulator has to listen where the driver sends
// by itself.
AppSimulatorOptions app_on_the_fixed_port()
{
    AppSimulatorOptions options;
    options.port = 8412;
    options.device_id = kDeviceId;
    options.table = kTable;
    options.demo = "Сканер на складе";
    return options;
}

// ConnectionType 1 selects the direct connection and IpAddress tells the driver where the app is.
// The discovery test at the end leaves the address out to make the driver search. The identifier
// is inserted unescaped.
std::u16string direct_settings(const std::u16string& device_id)
{
    return u"<Settings><Parameter Name=\"DeviceID\" Value=\"" + device_id +
           u"\"/><Parameter Name=\"ConnectionType\" Value=\"1\"/>"
           u"<Parameter Name=\"IpAddress\" Value=\"127.0.0.1\"/></Settings>";
}

// Runs the same session once per language. Only the component description differs between the two
// cases; data, identifiers and the action list must be the same in both.
TEST(DirectEndToEnd, WholeSessionInBothLanguages)
{
    struct Case {
        const char16_t* language;
        const char16_t* name;
    };
    const Case cases[] = {{u"en", u"Zentravik: Data Collection App"}, {u"ru", u"Зентравик:Приложение сбора данных"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.language));
        // A fresh transport numbers its transfers from 1 again: a fresh app for each language.
        AppSimulator app(app_on_the_fixed_port());
        // Declared after the simulator and therefore destroyed before it, so the app can still
        // answer while the driver object shuts down.
        HostObject host;
        host.set_language(c.language);

        Arguments connect(3);
        connect.text(2, direct_settings(u"1a2b-3c4d"));
        FunctionResult connected = call_function(host, kConnect, connect);
        ASSERT_TRUE(succeeded(connected));
        EXPECT_EQ(host.take(connect[0]), u"1A2B-3C4D");

        Arguments test(4);
        test.text(1, direct_settings(u"1A2B-3C4D"));
        FunctionResult tested = call_function(host, kTest, test);
        EXPECT_TRUE(succeeded(tested));
        // The third parameter receives the demo text the simulator was set up with.
        EXPECT_EQ(host.take(test[2]), u"Сканер на складе");
        // An empty string is expected here, not an unset variant: take would return no value for
        // that and the comparison would fail.
        EXPECT_EQ(host.take(test[3]), u"");

        // The simulator keeps one envelope per transfer identifier, and a connection posts under
        // one identifier; each packet therefore goes over a connection of its own, which the
        // upload opens itself after the disconnect.
        for (const char16_t* packet : {u"first", u"regular", u"last"}) {
            Arguments upload(3);
            upload.text(0, u"").text(1, utf16(kTable)).text(2, packet);
            FunctionResult uploaded = call_function(host, kUpload, upload);
            EXPECT_TRUE(succeeded(uploaded)) << utf8(packet);
            Arguments disconnect(1);
            // Uses the procedure form, which has no return value, so this shows only that the call
            // was accepted. The function form is checked by the disconnect near the end of the
            // session.
            EXPECT_TRUE(call_procedure(host, kDisconnect, disconnect));
        }
        const auto posted = app.envelopes();
        // Stops the test on a wrong count, because the loop below indexes three envelopes.
        ASSERT_EQ(posted.size(), 3u);
        const char* packs[] = {"first", "regular", "last"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(posted[i].xml, kTable);
            EXPECT_EQ(posted[i].pack, packs[i]);
        }

        Arguments download(2);
        // The last pass of the packet loop disconnected, so the download has to open a connection
        // itself.
        download.text(0, u"1A2B-3C4D");
        FunctionResult downloaded = call_function(host, kDownload, download);
        EXPECT_TRUE(succeeded(downloaded));
        EXPECT_EQ(host.take(download[1]), utf16(kTable));

        Arguments clear(1);
        FunctionResult cleared = call_function(host, kClear, clear);
        EXPECT_TRUE(succeeded(cleared));
        EXPECT_TRUE(app.cleared());

        Arguments disconnect(1);
        FunctionResult disconnected = call_function(host, kDisconnect, disconnect);
        EXPECT_TRUE(succeeded(disconnected));

        // After a session without failures the stored error must be code 0 with an empty text.
        const auto none = last_error(host);
        EXPECT_EQ(none.code, 0u);
        EXPECT_EQ(none.text, u"");

        // The description, parameter and action queries come after the disconnect, so they must
        // answer without a connection.
        Arguments description(1);
        EXPECT_TRUE(call_function(host, kDescription, description).called);
        EXPECT_NE(host.take(description[0]).value_or(u"").find(c.name), std::u16string::npos);
        Arguments parameters(2);
        EXPECT_TRUE(call_function(host, kParameters, parameters).called);
        EXPECT_NE(host.take(parameters[1]).value_or(u"").find(u"IpAddress"), std::u16string::npos);
        Arguments actions(1);
        EXPECT_TRUE(call_function(host, kActions, actions).called);
        // The driver offers no extra actions, but the host still gets a well-formed document with
        // an empty list.
        EXPECT_EQ(host.take(actions[0]), u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Actions/>");
    }
}

// An error text sent by the app must reach the caller through GetLastError, and the next
// successful call must reset the code to 0.
TEST(DirectEndToEnd, AppErrorReachesGetLastErrorAndTheNextCallClearsIt)
{
    AppSimulator app(app_on_the_fixed_port());
    HostObject host;
    host.set_language(u"en");
    Arguments connect(3);
    connect.text(2, direct_settings(u"1A2B-3C4D"));
    FunctionResult connected = call_function(host, kConnect, connect);
    ASSERT_TRUE(succeeded(connected));
    // Frees the returned identifier, which the destructor would otherwise report as a leaked
    // block.
    host.take(connect[0]);

    AppFaults faults;
    // Fault positions count requests from 0, so the number received so far is the position of the
    // next one. If connecting took requests 0 and 1, the size is 2 and the fault hits the first
    // request of the clear.
    faults.error_answers = {app.requests().size()};
    faults.error_text = "Таблица занята";
    app.set_faults(faults);
    Arguments clear(1);
    FunctionResult failed = call_function(host, kClear, clear);
    EXPECT_TRUE(failed.called);
    EXPECT_FALSE(native_variant_bool(&failed.ret));
    const auto error = last_error(host);
    EXPECT_NE(error.code, 0u);
    // Searches for the app's text instead of comparing the whole message, which leaves room for
    // words the driver puts around it.
    EXPECT_NE(error.text.find(u"Таблица занята"), std::u16string::npos) << utf8(error.text);

    // The fault covers a single request position, so the same call now gets a normal answer.
    FunctionResult again = call_function(host, kClear, clear);
    EXPECT_TRUE(succeeded(again));
    EXPECT_EQ(last_error(host).code, 0u);
}

TEST(DirectEndToEnd, TableMethodsConnectWithTheIdentifierTheyAreGiven)
{
    AppSimulator app(app_on_the_fixed_port());
    HostObject host;
    Arguments connect(3);
    connect.text(2, direct_settings(u"1A2B-3C4D"));
    FunctionResult connected = call_function(host, kConnect, connect);
    ASSERT_TRUE(succeeded(connected));
    host.take(connect[0]);
    Arguments disconnect(1);
    call_function(host, kDisconnect, disconnect);

    // After a disconnect the download connects again by itself.
    Arguments download(2);
    // The call carries an identifier but no settings, and this has to be enough for the driver to
    // reach the app again.
    download.text(0, u"1A2B-3C4D");
    FunctionResult downloaded = call_function(host, kDownload, download);
    EXPECT_TRUE(succeeded(downloaded));
    EXPECT_EQ(host.take(download[1]), utf16(kTable));
}

}  // namespace

namespace {

// Run only with the app simulator in a peer namespace beside the test's (see
// tests/CMakeLists.txt): the broadcast must reach nothing but that peer.
TEST(Discovery, ConnectsToTheAppItFindsByBroadcast)
{
    // No simulator is created here; the answers come from the peer that was started outside the
    // test program.
    HostObject host;
    host.set_language(u"en");
    Arguments connect(3);
    // Without an IpAddress parameter the driver has no address to send to and must find the app by
    // its identifier.
    connect.text(2, u"<Settings><Parameter Name=\"DeviceID\" Value=\"1a2b-3c4d\"/>"
                    u"<Parameter Name=\"ConnectionType\" Value=\"1\"/></Settings>");
    FunctionResult connected = call_function(host, kConnect, connect);
    // The streamed error text is evaluated only when the assertion fails, so a passing run makes
    // no extra driver call here.
    ASSERT_TRUE(succeeded(connected)) << utf8(last_error(host).text);
    EXPECT_EQ(host.take(connect[0]), u"1A2B-3C4D");

    Arguments upload(3);
    upload.text(0, u"1A2B-3C4D").text(1, utf16(kTable)).text(2, u"last");
    FunctionResult uploaded = call_function(host, kUpload, upload);
    EXPECT_TRUE(succeeded(uploaded)) << utf8(last_error(host).text);

    Arguments test(4);
    // These settings name neither a connection type nor an address, and the test must still reach
    // the peer.
    test.text(1, u"<Settings><Parameter Name=\"DeviceID\" Value=\"1A2B-3C4D\"/></Settings>");
    FunctionResult tested = call_function(host, kTest, test);
    EXPECT_TRUE(succeeded(tested)) << utf8(last_error(host).text);
    // The peer has to be started with exactly this demo text.
    EXPECT_EQ(host.take(test[2]), u"Peer app");
    host.take(test[3]);
    EXPECT_EQ(last_error(host).code, 0u);
}

}  // namespace
