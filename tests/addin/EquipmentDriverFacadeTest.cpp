/*
 * Exercises the facade that applies connection XML, replaces the session's transport and records
 * failures as a last error. All facade tests work on the one object that facade() returns, so the
 * fixture resets it before and after each of them. Scripted doubles stand in for the transport and
 * the HTTP client and record what reached them, while allocation and descriptor guards provoke
 * failures inside reset_transport. Two tests need no fixture state of their own: one for the
 * mapping of exceptions to errors, one for the packet kind words.
 */
#include "addin/EquipmentDriverFacade.h"

#include "infra/Locale.h"
#include "infra/Logging.h"

#include "FailingAllocation.h"
#include "support/DescriptorsExhausted.h"
#include "support/HttpClientDoubles.h"
#include "support/LogCapture.h"
#include "support/ScriptedTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zentravik::ConnectionType;
using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::PacketKind;
using zentravik::addin::EquipmentDriverFacade;
using zentravik::addin::error_from_exception;
using zentravik::addin::facade;
using zentravik::addin::parse_packet_kind;
using zentravik::infra::Locale;
using zentravik::infra::Logger;
using zentravik::testing::descriptors_cannot_be_exhausted;
using zentravik::testing::DescriptorsExhausted;
using zentravik::testing::FailNextAllocation;
using zentravik::testing::kSocketFailureSpares;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::testing::ScriptedHttpClient;
using zentravik::testing::ScriptedTransport;

std::string settings(const std::string& parameters)
{
    return "<Settings>" + parameters + "</Settings>";
}

// Name and value are inserted without XML escaping, so callers must pass text free of quotes,
// ampersands and angle brackets.
std::string parameter(const std::string& name, const std::string& value)
{
    return "<Parameter Name=\"" + name + "\" Value=\"" + value + "\"/>";
}

// What the facade wrote, without the records that a rebuilt event log opens with.
std::vector<LogRecord> facade_records(const LogCapture& log)
{
    std::vector<LogRecord> records;
    for (const LogRecord& record : log.records()) {
        // rfind with position 0 can match just at the start, which makes it a prefix test; a
        // record that merely contains the phrase further on is kept.
        if (record.text.rfind("Zentravik driver event logging enabled: ", 0) != 0) records.push_back(record);
    }
    return records;
}

// Gives each test a reset facade and English texts, which the expected messages are written in.
class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        facade().reset_for_tests();
        Locale::set_locale(std::wstring_view(L"en"));
    }
    // The facade outlives the fixture, so what a test stored in it would otherwise be visible to
    // whatever runs next.
    void TearDown() override { facade().reset_for_tests(); }

    EquipmentDriverFacade& driver = facade();
};

TEST_F(FacadeTest, StartsWithTheDefaultParametersAndNoError)
{
    // The fixture bound its reference before SetUp ran the reset, so equality shows that facade()
    // still returns the same object afterwards.
    EXPECT_EQ(&driver, &facade());
    const auto& parameters = driver.store.parameters();
    EXPECT_EQ(parameters.device_id, L"");
    EXPECT_EQ(parameters.connection_type, ConnectionType::Direct);
    EXPECT_FALSE(parameters.event_logging);
    EXPECT_FALSE(parameters.ip_address.has_value());
    EXPECT_EQ(driver.last_error(), nullptr);
    EXPECT_EQ(driver.test_http_client, nullptr);
}

TEST_F(FacadeTest, AcceptedXmlReplacesEveryStoredField)
{
    // Stored beforehand so that its absence after the call proves replacement; a merge of old and
    // new fields would keep 10.0.0.9.
    driver.store.set_ip_address(std::string("10.0.0.9"));
    LogCapture log;
    ASSERT_TRUE(driver.apply_connection_xml(
        settings(parameter("DeviceID", "1a2b-3c4d") + parameter("ConnectionType", "0") +
                 parameter("EventLogging", "true"))));
    const auto& parameters = driver.store.parameters();
    // The identifier was given as 1a2b-3c4d; the store receives the upper-case form.
    EXPECT_EQ(parameters.device_id, L"1A2B-3C4D");
    EXPECT_EQ(parameters.connection_type, ConnectionType::Cloud);
    EXPECT_TRUE(parameters.event_logging);
    EXPECT_FALSE(parameters.ip_address.has_value()) << "an XML without an address clears it";
    EXPECT_TRUE(Logger::is_enabled());
    EXPECT_EQ(facade_records(log),
              (std::vector<LogRecord>{{"info", "Connection parameters applied: DeviceID=1A2B-3C4D, IpAddress=(broadcast)"}}));

    // Applied parameters that say no switch the log off again.
    ASSERT_TRUE(driver.apply_connection_xml(settings(parameter("DeviceID", "1A2B-3C4D"))));
    EXPECT_FALSE(Logger::is_enabled());
}

// Counterpart to full replacement: without a DeviceID the call succeeds if one is already stored.
// An unrecognised connection type does not reject the XML either; the type simply remains Direct.
TEST_F(FacadeTest, MissingIdentifierKeepsTheStoredOneAndTakesTheValidOptionalFields)
{
    driver.store.set_device_id(L"ab12-cd34");  // as a table method stores it: unchecked
    driver.store.set_event_logging(true);
    LogCapture log;
    const std::string xml = settings(parameter("IpAddress", "192.168.1.20") +
                                     parameter("ConnectionType", "sideways"));
    ASSERT_TRUE(driver.apply_connection_xml(xml));
    const auto& parameters = driver.store.parameters();
    // Still lower case: the stored identifier is reused as it stands, without being normalised.
    EXPECT_EQ(parameters.device_id, L"ab12-cd34");
    EXPECT_EQ(parameters.ip_address, std::optional<std::string>("192.168.1.20"));
    EXPECT_EQ(parameters.connection_type, ConnectionType::Direct);
    EXPECT_EQ(driver.last_error(), nullptr);
    // The whole vector is compared, so this path must write the warning and no "parameters
    // applied" record.
    EXPECT_EQ(facade_records(log),
              (std::vector<LogRecord>{
                  {"warning", "DeviceID missing in connection XML, using stored DeviceID=ab12-cd34, xml=" + xml}}));
}

TEST_F(FacadeTest, RejectedXmlKeepsTheParametersAndSetsCode18)
{
    struct Case {
        const char* name;
        std::string xml;
        std::wstring message;
    };
    // The last row has a valid DeviceID next to a bad address. The identifier must still be empty
    // afterwards, which shows that a rejected XML stores none of its fields.
    const Case cases[] = {
        {"no identifier, none stored", settings(parameter("IpAddress", "10.0.0.1")),
         L"DeviceID is missing in connection parameters"},
        {"empty", "", L"Connection parameters are not set"},
        {"bad address", settings(parameter("DeviceID", "1A2B-3C4D") + parameter("IpAddress", "10.0.0")),
         L"Invalid IP address (IpAddress): 10.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture does not reset between rows. Cloud differs from the default Direct, so a
        // rejection that put the defaults back would be noticed.
        driver.store.set_connection_type(ConnectionType::Cloud);
        EXPECT_FALSE(driver.apply_connection_xml(c.xml));
        ASSERT_NE(driver.last_error(), nullptr);
        EXPECT_EQ(driver.last_error()->code, DriverErrorCode::InvalidParameter);
        EXPECT_EQ(driver.last_error()->message, c.message);
        EXPECT_EQ(driver.store.parameters().device_id, L"");
        EXPECT_EQ(driver.store.parameters().connection_type, ConnectionType::Cloud);
        EXPECT_FALSE(Logger::is_enabled());
    }
}

TEST_F(FacadeTest, RejectedXmlThatAsksForLoggingIsOnRecord)
{
    LogCapture log;
    // Switched off first, so the records expected below depend on the rejected XML's own
    // EventLogging value turning the log on.
    Logger::initialize(false);
    const std::string xml = settings(parameter("DeviceID", "1A2B-3C4D") + parameter("EventLogging", "yes") +
                                     parameter("IpAddress", "300.1.1.1"));
    EXPECT_FALSE(driver.apply_connection_xml(xml));
    EXPECT_TRUE(Logger::is_enabled());
    // The request for logging takes effect in the logger alone; the stored parameter keeps its old
    // value because the XML was rejected.
    EXPECT_FALSE(driver.store.parameters().event_logging);
    // Order matters in this comparison: the parse failure with the XML text comes first, then the
    // error with its code.
    EXPECT_EQ(facade_records(log),
              (std::vector<LogRecord>{
                  {"error", "Connection XML parse failed: Invalid IP address (IpAddress): 300.1.1.1, xml=" + xml},
                  {"error", "Driver error: code=18 Invalid IP address (IpAddress): 300.1.1.1"}}));
}

TEST_F(FacadeTest, LongRejectedXmlIsCutInTheRecord)
{
    driver.store.set_event_logging(true);
    LogCapture log;
    // The text is 5021 characters long: 10 for the opening tag, 5000 of content and 11 for the
    // closing tag. The record keeps the first 2048, which are the opening tag and 2038 x's, and
    // adds three dots.
    const std::string xml = settings(std::string(5000, 'x'));
    EXPECT_FALSE(driver.apply_connection_xml(xml));
    const auto records = facade_records(log);
    // Stops the test here when nothing was logged, since records[0] on an empty vector would be
    // undefined behaviour.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].text, "Connection XML parse failed: DeviceID is missing in connection parameters, xml=" +
                                   xml.substr(0, 2048) + "...");
}

// Once a test client is set, the direct types "1" and "direct" also end in an HTTP post, just as
// "0" does.
TEST_F(FacadeTest, TestHttpClientServesEveryConnectionType)
{
    auto client = std::make_shared<ScriptedHttpClient>();
    driver.set_test_http_client(client);
    for (const char* type : {"1", "0", "direct"}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(driver.apply_connection_xml(
            settings(parameter("DeviceID", "1A2B-3C4D") + parameter("ConnectionType", type))));
        // Applying the XML stores the parameters; the transport is replaced by this separate call,
        // so it has to come before device_test.
        ASSERT_FALSE(driver.reset_transport().has_value());
        // The client is shared by all three passes and keeps its posts, so the check is on the
        // increase, taken after the transport was rebuilt.
        const std::size_t before = client->posts().size();
        auto result = driver.session.device_test();
        EXPECT_TRUE(std::holds_alternative<zentravik::TestResult>(result));
        EXPECT_EQ(client->posts().size(), before + 1);
    }
}

TEST_F(FacadeTest, ResetReplacesTheSessionsTransport)
{
    auto scripted = std::make_shared<ScriptedTransport>();
    scripted->set_connected(true);
    driver.session.set_transport(scripted);
    driver.store.set_device_id(L"1A2B-3C4D");
    // The cloud transport's connect and clear send nothing, so clear_table on the new transport
    // can succeed without a network.
    driver.store.set_connection_type(ConnectionType::Cloud);
    ASSERT_FALSE(driver.session.clear_table().has_value());
    // One clear_table reaches the scripted transport as two calls; this is the baseline that must
    // not grow after the reset.
    ASSERT_EQ(scripted->calls().size(), 2u);

    ASSERT_FALSE(driver.reset_transport().has_value());
    EXPECT_FALSE(driver.session.clear_table().has_value());
    EXPECT_EQ(scripted->calls().size(), 2u) << "the old transport is no longer used";
    // A count of 1 is the test's own pointer, so the session has released its copy.
    EXPECT_EQ(scripted.use_count(), 1) << "and no longer held";
}

TEST_F(FacadeTest, TransportThatCannotBeBuiltLeavesParametersAndTheOldTransport)
{
    auto scripted = std::make_shared<ScriptedTransport>();
    scripted->set_connected(true);
    driver.session.set_transport(scripted);
    driver.set_test_http_client(std::make_shared<ScriptedHttpClient>());
    ASSERT_TRUE(driver.apply_connection_xml(
        settings(parameter("DeviceID", "1A2B-3C4D") + parameter("EventLogging", "true"))));
    // Created after the XML was applied, so the record of that success does not appear in the
    // comparison below.
    LogCapture log;
    {
        // Fails a single allocation on this thread and then disarms itself, so the error text can
        // still be allocated afterwards. The block ends the guard before the remaining checks run.
        FailNextAllocation failing;
        const auto error = driver.reset_transport();
        // Confirms that the failure was really consumed inside reset_transport; without it the
        // test could pass or fail for an unrelated reason.
        ASSERT_TRUE(failing.failed());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, DriverErrorCode::ConnectFailed);
    }
    ASSERT_NE(driver.last_error(), nullptr);
    EXPECT_EQ(driver.last_error()->message, L"Failed to connect equipment: out of memory");
    EXPECT_EQ(facade_records(log),
              (std::vector<LogRecord>{{"error", "Driver error: code=500 Failed to connect equipment: out of memory"}}));
    EXPECT_EQ(driver.store.parameters().device_id, L"1A2B-3C4D");
    EXPECT_TRUE(driver.store.parameters().event_logging);
    EXPECT_FALSE(driver.session.clear_table().has_value());
    // The call arrives with the identifier that was applied before the failure, so both the
    // parameters and the transport survived it.
    EXPECT_EQ(scripted->calls().back(), "clear 1A2B-3C4D") << "the previous transport is still the session's";
}

// The real factory with no descriptor to spare: the direct transport cannot be made, and the
// connected transport the session had stays its own and serves the next table call.
TEST_F(FacadeTest, SocketThatCannotBeOpenedLeavesTheConnectedTransport)
{
    if (const char* reason = descriptors_cannot_be_exhausted()) GTEST_SKIP() << reason;
    auto scripted = std::make_shared<ScriptedTransport>();
    scripted->set_connected(true);
    driver.session.set_transport(scripted);
    ASSERT_TRUE(driver.apply_connection_xml(settings(parameter("DeviceID", "1A2B-3C4D"))));
    // Taken as a baseline because the session holds its own copies; the checks below need the
    // count to be unchanged, whatever it is.
    const long held = scripted.use_count();
    const std::wstring prefix = L"Failed to connect equipment: ";
    for (const std::size_t spare : kSocketFailureSpares) {
        SCOPED_TRACE(spare);
        // Declared outside the block so that the guard's lifetime ends before the assertions and
        // the upload, which should not run short of descriptors.
        std::optional<DriverError> error;
        {
            DescriptorsExhausted exhausted(spare);
            error = driver.reset_transport();
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, DriverErrorCode::ConnectFailed);
        EXPECT_EQ(error->message.rfind(prefix, 0), 0u);
        // The system's wording differs between platforms, so the test asks for some text after the
        // prefix and not for a particular one.
        EXPECT_GT(error->message.size(), prefix.size()) << "the system's reason follows";
        ASSERT_NE(driver.last_error(), nullptr);
        EXPECT_EQ(driver.last_error()->message, error->message);
        // Neither dropped nor duplicated: the failed reset left the session's hold on the old
        // transport as it was.
        EXPECT_EQ(scripted.use_count(), held);

        EXPECT_FALSE(driver.session.upload_table(L"<t/>", PacketKind::First).has_value());
        // The 0 is the numeric value of PacketKind::First.
        EXPECT_EQ(scripted->calls().back(), "upload 0 <t/>");
    }
}

TEST_F(FacadeTest, ExceptionBecomesTheConnectFailure)
{
    struct Case {
        std::exception_ptr exception;
        std::wstring message;
    };
    // A standard exception contributes its what() text, bad_alloc gets fixed wording because its
    // what() varies by library, and a thrown int has no text at all, which leads to "unknown
    // failure".
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("socket: Too many open files")),
         L"Failed to connect equipment: socket: Too many open files"},
        {std::make_exception_ptr(std::bad_alloc()), L"Failed to connect equipment: out of memory"},
        {std::make_exception_ptr(42), L"Failed to connect equipment: unknown failure"},
    };
    for (const Case& c : cases) {
        const DriverError error = error_from_exception(c.exception);
        EXPECT_EQ(error.code, DriverErrorCode::ConnectFailed);
        EXPECT_EQ(error.message, c.message);
    }
}

TEST(PacketKind, OnlyTheExactWordsNameFirstAndLast)
{
    struct Case {
        const wchar_t* text;
        PacketKind expected;
    };
    // Matching is exact: a capital letter, a leading space or extra letters such as "firstly" all
    // fall back to Regular, as does an empty text. No input is reported as an error.
    const Case cases[] = {
        {L"first", PacketKind::First}, {L"last", PacketKind::Last},     {L"regular", PacketKind::Regular},
        {L"", PacketKind::Regular},     {L"First", PacketKind::Regular}, {L"Last", PacketKind::Regular},
        {L" last", PacketKind::Regular}, {L"firstly", PacketKind::Regular},
    };
    for (const Case& c : cases) {
        // Narrows the wide text one character at a time for the trace, which loses nothing because
        // the inputs are ASCII.
        SCOPED_TRACE(std::string(c.text, c.text + std::wstring(c.text).size()));
        EXPECT_EQ(parse_packet_kind(c.text), c.expected);
    }
}

}  // namespace
