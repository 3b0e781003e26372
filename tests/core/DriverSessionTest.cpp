/*
 * Checks the session's own rules against a scripted transport that writes down its calls and can
 * be told to fail or throw. Most tests are tables: a row names an operation, wrapped as a Call
 * that reduces its outcome to an optional error, and the transport calls or log records it must
 * cause. A round prepares the transport and the last error, starts the log capture, runs the call
 * and then compares. The fixture and the session share the transport, so its calls can be read
 * after the session has used it.
 */
#include "core/DriverSession.h"

#include "infra/Locale.h"

#include "support/LogCapture.h"
#include "support/ScriptedTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using zentravik::ConnectionType;
using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::MaybeError;
using zentravik::PacketKind;
using zentravik::Result;
using zentravik::TestResult;
using zentravik::core::DriverSession;
using zentravik::core::ParameterStore;
using zentravik::infra::Locale;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::testing::ScriptedTransport;
using Operation = ScriptedTransport::Operation;
using Records = std::vector<LogRecord>;
using Calls = std::vector<std::string>;

// Matches the identifier set by the fixture and the store's defaults for the rest: type 1 is
// Direct, and an absent address prints as (broadcast). Opening and testing write this record; the
// table operations and closing do not.
const std::string kParametersRecord =
    "Connection parameters: DeviceID=AB12-CD34, ConnectionType=1, EventLogging=false, "
    "IpAddress=(broadcast)";
// The text differs from the default text of code 503, so finding it later shows that the
// transport's own message was passed on.
const DriverError kTimeout{DriverErrorCode::ExchangeFailed, L"UDP response timed out"};

LogRecord info(std::string text)
{
    return {"info", std::move(text)};
}

LogRecord error(std::string text)
{
    return {"error", std::move(text)};
}

// Drops the value of a successful result and copies the error of a failed one, so operations that
// return a value fit the same tables as those that return just an error.
template <typename T>
MaybeError error_of(const Result<T>& result)
{
    if (const DriverError* failure = std::get_if<DriverError>(&result)) return *failure;
    return std::nullopt;
}

// A failed ASSERT leaves this helper, not the calling test, so a table loop carries on with its
// next row. It also keeps the lines below from reading an empty optional.
void expect_error(const DriverError& expected, const MaybeError& actual)
{
    ASSERT_TRUE(actual.has_value());
    EXPECT_EQ(expected.code, actual->code);
    EXPECT_EQ(expected.message, actual->message);
}

// Serves last_error(), which returns a pointer that is null when there is no error. After the null
// check it wraps a copy and uses the comparison above.
void expect_error(const DriverError& expected, const DriverError* actual)
{
    ASSERT_NE(nullptr, actual);
    expect_error(expected, MaybeError(*actual));
}

// One operation of the session, its outcome reduced to the error it returned.
using Call = std::function<MaybeError(DriverSession&)>;

const Call kOpen = [](DriverSession& s) { return s.open(); };
const Call kTest = [](DriverSession& s) { return error_of(s.device_test()); };
// The transport writes the kind as a number and First is 0, so this call appears as "upload 0
// <t/>" in the expected lists.
const Call kUploadFirst = [](DriverSession& s) {
    return s.upload_table(L"<t/>", PacketKind::First);
};
const Call kDownload = [](DriverSession& s) { return error_of(s.download_table()); };
const Call kClear = [](DriverSession& s) { return s.clear_table(); };
const Call kClose = [](DriverSession& s) { return s.close(); };

class DriverSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Locale::set_locale(std::wstring_view(L"en"));
        store.set_device_id(L"AB12-CD34");
        // With a transport already in place the session does not create one from the stored
        // connection type, so the tests here need no network.
        session.set_transport(transport);
    }
    void TearDown() override { Locale::reset_for_tests(); }

    // Gives the session a fresh scripted transport.
    void use_transport(bool connected)
    {
        // A new object instead of a reused one: its call list is empty and no scripted failure is
        // left over from the previous row.
        transport = std::make_shared<ScriptedTransport>();
        transport->set_connected(connected);
        session.set_transport(transport);
    }

    ParameterStore store;
    DriverSession session{store};
    // Initialised after the session, so SetUp hands it over rather than the session's initialiser.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
};

TEST_F(DriverSessionTest, EachOperationConnectsOnlyWhenItShould)
{
    struct Case {
        const char* name;
        bool connected_before;
        Call call;
        Calls calls;
        Records records;
    };
    // Opening connects without asking is_connected first, and testing neither asks nor connects.
    // The table operations ask, then connect only on a negative answer: an upload gives
    // is_connected, connect, upload when unconnected and is_connected, upload when connected.
    const Case cases[] = {
        {"open connects even when connected", true, kOpen, {"connect AB12-CD34"},
         {info(kParametersRecord), info("ConnectEquipment: start"),
          info("ConnectEquipment: success")}},
        {"test never connects", false, kTest, {"test AB12-CD34"},
         {info(kParametersRecord), info("EquipmentTest: start"),
          info("EquipmentTest: success, description=Scripted app")}},
        {"upload connects a transport that is not connected", false, kUploadFirst,
         {"is_connected", "connect AB12-CD34", "upload 0 <t/>"},
         {info("UploadTable: start, packet=first"), info("UploadTable: success")}},
        {"upload on a connected transport does not connect", true, kUploadFirst,
         {"is_connected", "upload 0 <t/>"},
         {info("UploadTable: start, packet=first"), info("UploadTable: success")}},
        {"download", false, kDownload, {"is_connected", "connect AB12-CD34", "download AB12-CD34"},
         {info("DownloadTable: start"), info("DownloadTable: success")}},
        {"clear", true, kClear, {"is_connected", "clear AB12-CD34"},
         {info("ClearTable: start"), info("ClearTable: success")}},
        {"close disconnects", true, kClose, {"disconnect"},
         {info("DisconnectEquipment: start"), info("DisconnectEquipment: success")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_transport(c.connected_before);
        // Plants an error so that the null check at the end proves a success clears it.
        session.set_last_error({DriverErrorCode::ExchangeFailed, L"earlier"});
        // Starts after set_last_error, which writes a record of its own that would otherwise come
        // before the expected ones.
        const LogCapture log;

        EXPECT_FALSE(c.call(session).has_value());

        EXPECT_EQ(c.calls, transport->calls());
        EXPECT_EQ(c.records, log.records());
        EXPECT_EQ(nullptr, session.last_error());
    }
}

TEST_F(DriverSessionTest, TransportFailuresAreKeptAndLoggedOnceUnderTheOperation)
{
    struct Case {
        const char* name;
        Operation failing;
        Call call;
        Calls calls;
        Records records;
    };
    // The tail shared by the failure records, built from kTimeout: ExchangeFailed is 503, followed
    // by the transport's text.
    const std::string code = ": code=503 UDP response timed out";
    // When the connect inside a table operation fails, the operation itself is missing from the
    // calls and the record names ensure_transport_ready, not the operation. The start record is
    // there in both cases, as it is written before the preparation.
    const Case cases[] = {
        {"open", Operation::Connect, kOpen, {"connect AB12-CD34"},
         {info(kParametersRecord), info("ConnectEquipment: start"),
          error("ConnectEquipment failed" + code)}},
        {"test", Operation::Test, kTest, {"test AB12-CD34"},
         {info(kParametersRecord), info("EquipmentTest: start"),
          error("EquipmentTest failed" + code)}},
        {"upload", Operation::Upload, kUploadFirst,
         {"is_connected", "connect AB12-CD34", "upload 0 <t/>"},
         {info("UploadTable: start, packet=first"), error("UploadTable failed" + code)}},
        {"connect before an upload, which then does not run", Operation::Connect, kUploadFirst,
         {"is_connected", "connect AB12-CD34"},
         {info("UploadTable: start, packet=first"), error("ensure_transport_ready failed" + code)}},
        {"download", Operation::Download, kDownload,
         {"is_connected", "connect AB12-CD34", "download AB12-CD34"},
         {info("DownloadTable: start"), error("DownloadTable failed" + code)}},
        {"connect before a download", Operation::Connect, kDownload,
         {"is_connected", "connect AB12-CD34"},
         {info("DownloadTable: start"), error("ensure_transport_ready failed" + code)}},
        {"clear", Operation::Clear, kClear,
         {"is_connected", "connect AB12-CD34", "clear AB12-CD34"},
         {info("ClearTable: start"), error("ClearTable failed" + code)}},
        {"close", Operation::Disconnect, kClose, {"disconnect"},
         {info("DisconnectEquipment: start"), error("DisconnectEquipment failed" + code)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Begins unconnected so that the table operations reach the connect step, which two of the
        // rows make fail. The failure must be scripted after this, on the new transport.
        use_transport(false);
        transport->fail(c.failing, kTimeout);
        // Starts without an error, so the one found afterwards was stored by this call.
        session.clear_last_error();
        const LogCapture log;

        const MaybeError result = c.call(session);

        expect_error(kTimeout, result);
        expect_error(kTimeout, session.last_error());
        EXPECT_EQ(c.calls, transport->calls());
        // Comparing the whole list also shows that a failure is logged once, not again by an outer
        // step.
        EXPECT_EQ(c.records, log.records());
    }
}

TEST_F(DriverSessionTest, ValuesComeBackAsTheTransportGaveThem)
{
    transport->set_description(L"Зентравик 3.2").set_table(L"<table>строка</table>");
    // Already connected, so the table operations below add is_connected but no connect to the
    // calls.
    transport->set_connected(true);
    const LogCapture log;

    const Result<TestResult> tested = session.device_test();
    ASSERT_TRUE(std::holds_alternative<TestResult>(tested));
    EXPECT_EQ(L"Зентравик 3.2", std::get<TestResult>(tested).description);

    const Result<std::wstring> downloaded = session.download_table();
    ASSERT_TRUE(std::holds_alternative<std::wstring>(downloaded));
    EXPECT_EQ(L"<table>строка</table>", std::get<std::wstring>(downloaded));

    // The kind goes on as received, even one without a word of its own.
    EXPECT_FALSE(session.upload_table(L"<т/>", static_cast<PacketKind>(5)).has_value());
    EXPECT_FALSE(session.upload_table(L"<t/>", PacketKind::Last).has_value());

    // The test has no is_connected before it. The cast kind arrives as 5, and Last as 2.
    EXPECT_EQ((Calls{"test AB12-CD34", "is_connected", "download AB12-CD34", "is_connected",
                     "upload 5 <т/>", "is_connected", "upload 2 <t/>"}),
              transport->calls());
    // The log has no word for kind 5 and writes packet=regular, although the transport received
    // the number unchanged.
    EXPECT_EQ((std::vector<std::string>{kParametersRecord, "EquipmentTest: start",
                                        "EquipmentTest: success, description=Зентравик 3.2",
                                        "DownloadTable: start", "DownloadTable: success",
                                        "UploadTable: start, packet=regular",
                                        "UploadTable: success", "UploadTable: start, packet=last",
                                        "UploadTable: success"}),
              log.texts());
}

TEST_F(DriverSessionTest, TableOperationsNeedAStoredIdentifier)
{
    struct Case {
        const char* name;
        Call call;
        std::string start_record;
    };
    const Case cases[] = {
        {"upload", kUploadFirst, "UploadTable: start, packet=first"},
        {"download", kDownload, "DownloadTable: start"},
        {"clear", kClear, "ClearTable: start"},
    };
    // Both the text and code 18 (InvalidParameter) come from the session here, since no transport
    // exists to produce them.
    const DriverError not_set{DriverErrorCode::InvalidParameter,
                              L"Application identifier (DeviceID) is not set"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset_for_tests();  // no transport either
        store.set_device_id(L"");
        const LogCapture log;

        expect_error(not_set, c.call(session));
        expect_error(not_set, session.last_error());
        // The start record precedes the check, so a refused operation still shows in the log under
        // its own name before the preparation step's failure.
        EXPECT_EQ((Records{info(c.start_record),
                           error("ensure_transport_ready failed: code=18 Application identifier "
                                 "(DeviceID) is not set")}),
                  log.records());
        // Still no transport: closing finds none.
        EXPECT_FALSE(session.close().has_value());
        // Closing without a transport returns no error and logs this one line in place of the
        // usual start and success pair.
        EXPECT_EQ(info("DisconnectEquipment: transport not initialized"), log.records().back());
    }

    // Only an empty identifier is refused here; a blank one is the transport's to judge.
    session.set_transport(transport);
    store.set_device_id(L"   ");
    EXPECT_FALSE(session.clear_table().has_value());
    // Four spaces follow each word: one separator and the three of the identifier, which is passed
    // on untrimmed. The list begins with is_connected, so the resets made no call on the
    // transport.
    EXPECT_EQ((Calls{"is_connected", "connect    ", "clear    "}), transport->calls());
}

TEST_F(DriverSessionTest, LastErrorFollowsTheLatestOutcome)
{
    const DriverError refused{DriverErrorCode::UploadFailed, L"refused"};

    // A failure stays until the next success.
    transport->fail(Operation::Upload, refused);
    expect_error(refused, session.upload_table(L"<t/>", PacketKind::First));
    expect_error(refused, session.last_error());

    // Closing without a transport succeeds but leaves an earlier error in place.
    session.reset_for_tests();
    // Planted after the reset, so the error is in place when the session closes without a
    // transport.
    session.set_last_error(refused);
    EXPECT_FALSE(session.close().has_value());
    expect_error(refused, session.last_error());

    // The preparation step clears it; a failing operation after it then stores its own.
    session.set_transport(transport);
    transport->set_connected(true);
    transport->fail(Operation::Download, kTimeout);
    // The earlier refusal must give way to the timeout: the stored error is the latest failure,
    // not the first.
    expect_error(kTimeout, error_of(session.download_table()));
    expect_error(kTimeout, session.last_error());

    // A success of a different operation is enough to clear the download's error.
    EXPECT_FALSE(session.clear_table().has_value());
    EXPECT_EQ(nullptr, session.last_error());

    session.set_last_error(refused);
    session.clear_last_error();
    EXPECT_EQ(nullptr, session.last_error());
}

TEST_F(DriverSessionTest, CloseKeepsTheTransportForALaterReconnect)
{
    EXPECT_FALSE(session.open().has_value());
    EXPECT_FALSE(session.open().has_value());
    EXPECT_FALSE(session.close().has_value());
    EXPECT_FALSE(error_of(session.download_table()).has_value());
    // The second open connects again without a disconnect in between. After the close the same
    // transport answers is_connected in the negative, so the download connects it once more before
    // it runs.
    EXPECT_EQ((Calls{"connect AB12-CD34", "connect AB12-CD34", "disconnect", "is_connected",
                     "connect AB12-CD34", "download AB12-CD34"}),
              transport->calls());
}

TEST_F(DriverSessionTest, EveryUseReadsTheStoreAfresh)
{
    EXPECT_FALSE(session.open().has_value());
    // Changed while the transport is connected under the old identifier.
    store.set_device_id(L"0000-0001");
    EXPECT_FALSE(session.clear_table().has_value());
    EXPECT_FALSE(error_of(session.device_test()).has_value());
    // The clear and the test carry the new identifier, yet no second connect appears: a changed
    // identifier does not by itself cause a reconnect.
    EXPECT_EQ((Calls{"connect AB12-CD34", "is_connected", "clear 0000-0001", "test 0000-0001"}),
              transport->calls());
}

TEST_F(DriverSessionTest, ConnectionParametersRecordShowsTheStoreAsItIs)
{
    struct Case {
        const char* name;
        std::wstring device_id;
        ConnectionType type;
        bool logging;
        std::optional<std::string> address;
        std::string record;
    };
    // An absent address and an empty one must stay apart: the first prints (broadcast), the second
    // nothing. The letters before 12 in the second identifier are Cyrillic, so the record must
    // hold them as UTF-8. Type 7 prints as its number.
    const Case cases[] = {
        {"defaults", L"", ConnectionType::Direct, false, std::nullopt,
         "Connection parameters: DeviceID=, ConnectionType=1, EventLogging=false, "
         "IpAddress=(broadcast)"},
        {"everything set", L"АВ12-CD34", ConnectionType::Cloud, true, "10.0.0.5",
         "Connection parameters: DeviceID=АВ12-CD34, ConnectionType=0, EventLogging=true, "
         "IpAddress=10.0.0.5"},
        {"an unknown type byte", L"AB12-CD34", static_cast<ConnectionType>(7), false, "",
         "Connection parameters: DeviceID=AB12-CD34, ConnectionType=7, EventLogging=false, "
         "IpAddress="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.set_device_id(c.device_id);
        store.set_connection_type(c.type);
        store.set_event_logging(c.logging);
        store.set_ip_address(c.address);
        const LogCapture log;
        // The test operation writes the record first and never connects, which makes it the
        // shortest way to it. The scripted transport stays in use even when the row stores the
        // Cloud type.
        EXPECT_FALSE(error_of(session.device_test()).has_value());
        // Stops before front() is called on an empty list, which would be undefined.
        ASSERT_FALSE(log.texts().empty());
        EXPECT_EQ(c.record, log.texts().front());
    }
}

TEST_F(DriverSessionTest, SetLastErrorWritesTheDriverErrorRecord)
{
    const LogCapture log;
    session.set_last_error({DriverErrorCode::InvalidParameter, L""});
    session.set_last_error({DriverErrorCode::ExchangeFailed, L"silence"});
    session.clear_last_error();
    // The empty message is logged with the default text of code 18 in the active language, while
    // "silence" is kept as given. Clearing the error adds no third record.
    EXPECT_EQ((Records{error("Driver error: code=18 Invalid parameter name"),
                       error("Driver error: code=503 silence")}),
              log.records());
}

// An exception out of a transport must not reach the host: it becomes a connection failure
// recorded like any other, and the session keeps working.
TEST_F(DriverSessionTest, AnExceptionBecomesAFailureOfTheOperation)
{
    // The same error is expected whichever operation throws: even a download gives code 500 with
    // its default text, not the download code 503.
    const DriverError failed{DriverErrorCode::ConnectFailed, L"Failed to connect equipment"};
    struct Case {
        const char* name;
        Operation throwing;
        Call call;
        std::string record;
    };
    // The error does not tell which step threw, so the record's prefix does. A throw in the
    // connect before an upload is named after ensure_transport_ready, as an ordinary failure there
    // is.
    const Case cases[] = {
        {"open", Operation::Connect, kOpen, "ConnectEquipment failed"},
        {"test", Operation::Test, kTest, "EquipmentTest failed"},
        {"connect before an upload", Operation::Connect, kUploadFirst,
         "ensure_transport_ready failed"},
        {"upload", Operation::Upload, kUploadFirst, "UploadTable failed"},
        {"download", Operation::Download, kDownload, "DownloadTable failed"},
        {"clear", Operation::Clear, kClear, "ClearTable failed"},
        {"close", Operation::Disconnect, kClose, "DisconnectEquipment failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_transport(false);
        // Applies to one call of the operation, so the repeat at the end of the round can succeed.
        transport->throw_next(c.throwing);
        const LogCapture log;

        expect_error(failed, c.call(session));
        expect_error(failed, session.last_error());
        EXPECT_EQ(error(c.record + ": code=500 Failed to connect equipment"), log.records().back());
        // One failure record only.
        const Records records = log.records();
        EXPECT_EQ(1, std::count_if(records.begin(), records.end(),
                                   [](const LogRecord& r) { return r.level == "error"; }));

        // Repeats the operation on the same session and transport, with no reset between: the
        // exception must leave both usable, and the success clears the stored failure.
        EXPECT_FALSE(c.call(session).has_value());
        EXPECT_EQ(nullptr, session.last_error());
    }
}

}  // namespace
