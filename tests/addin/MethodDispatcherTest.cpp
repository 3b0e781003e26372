/*
 * Drives the add-in through CallAsFunc and CallAsProc as a host would, and checks the return
 * variant, the output parameters, the last error, the log and the calls that reach a scripted
 * transport or HTTP client. The facade is shared by the tests, so the fixture resets it before and
 * after each one and then installs its own transport. A typical test fills parameter slots with
 * text(), runs a method with call() and takes strings back with read(). Strings written by the
 * driver are blocks of the counting memory manager and have to be released, while the test's own
 * strings live in the fixture.
 */
#include "addin/MethodDispatcher.h"

#include "addin/AddInNative.h"
#include "addin/EquipmentDriverFacade.h"
#include "infra/Locale.h"

#include "FailingAllocation.h"
#include "support/CountingMemoryManager.h"
#include "support/HttpClientDoubles.h"
#include "support/LogCapture.h"
#include "support/ScriptedTransport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::addin::describe_variant;
using zentravik::addin::facade;
using zentravik::infra::Locale;
using zentravik::infra::MessageId;
using zentravik::testing::CountingMemoryManager;
using zentravik::testing::FailNextAllocation;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::testing::ScriptedHttpClient;
using zentravik::testing::ScriptedTransport;
using Operation = ScriptedTransport::Operation;

// Converts unit by unit, so a four-byte wchar_t above 0xFFFF would not become a surrogate pair.
// The texts passed here are plain ASCII, where one character is one unit.
std::basic_string<WCHAR_T> host_text(const std::wstring& text)
{
    return {text.begin(), text.end()};
}

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        facade().reset_for_tests();
        // The log and error texts expected below are English, so the locale is fixed before each
        // test.
        Locale::set_locale(std::wstring_view(L"en"));
        addin.setMemManager(&memory);
        transport->set_connected(true);
        facade().session.set_transport(transport);
    }
    void TearDown() override
    {
        // Runs while the memory manager member is still alive; a string left in a slot would
        // otherwise stay allocated.
        for (_tVariant& variant : params) release_if_held(variant);
        facade().reset_for_tests();
    }

    // Frees a string the driver wrote into the variant; the test's own texts stay.
    void release_if_held(_tVariant& variant)
    {
        // A size of zero means the manager does not know the block, which is how a text from
        // `stored` is told from one the driver allocated. Freeing the former would hand the
        // manager a foreign pointer.
        if (variant.vt == VariantType::WideString && memory.size_of(variant.wstrVal.pwstrVal) != 0) {
            memory.release(variant);
        }
    }

    _tVariant& text(std::size_t index, const std::wstring& value)
    {
        // The variant borrows these characters, so the string has to stay in `stored` for as long
        // as the slot may be read.
        stored.push_back(host_text(value));
        _tVariant& variant = params.at(index);
        // The slot may still hold a driver string from an earlier call, and overwriting its
        // pointer would leak the block.
        release_if_held(variant);
        variant = {};
        variant.vt = VariantType::WideString;
        variant.wstrVal.pwstrVal = stored.back().data();
        variant.wstrVal.wstrLen = static_cast<std::uint32_t>(stored.back().size());
        return variant;
    }

    std::wstring read(const _tVariant& variant)
    {
        // The expectation records the failure but does not stop, so the check after it keeps a
        // number in the union from being read as a pointer.
        EXPECT_EQ(variant.vt, VariantType::WideString);
        if (variant.vt != VariantType::WideString) return L"(not a string)";
        return {variant.wstrVal.pwstrVal, variant.wstrVal.pwstrVal + variant.wstrVal.wstrLen};
    }

    // The count goes in separately from the four slots, so a test can pass fewer arguments than a
    // method needs. `ret` is not cleared between calls.
    bool call(long method, std::size_t count) { return addin.CallAsFunc(method, &ret, params.data(), static_cast<long>(count)); }

    // Declared before the add-in, which holds its address, so that it is destroyed after the
    // add-in.
    CountingMemoryManager memory;
    CAddInNative addin;
    // Shared with the facade, so a test can still script failures and read the recorded calls
    // after handing it over.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::vector<_tVariant> params = std::vector<_tVariant>(4);
    // A short string keeps its characters inside the string object, so a growing vector would move
    // them and leave earlier variants dangling.
    std::deque<std::basic_string<WCHAR_T>> stored;  // a deque keeps the characters in place
    _tVariant ret{};
};

// A wide string shows its length, a narrow one only its kind, and a type without a word of its own
// appears as its number, so Int32 reads "VT=3".
TEST(DescribeVariant, NamesTheTypeForTheLog)
{
    WCHAR_T units[] = {'a', 'b', 0};
    struct Case {
        VariantType type;
        std::uint32_t length;
        const char* expected;
    };
    const Case cases[] = {
        {VariantType::Empty, 0, "EMPTY"},        {VariantType::NarrowString, 3, "PSTR"},
        {VariantType::WideString, 5, "PWSTR(len=5)"}, {VariantType::Blob, 0, "BLOB"},
        {VariantType::Int32, 0, "VT=3"},          {VariantType::UInt32, 0, "VT=16"},
        {static_cast<VariantType>(65535), 0, "VT=65535"},
    };
    // Each case gets the same three-unit buffer. The wide case claims length 5, so the text has to
    // come from the length field and not from reading the characters.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        _tVariant variant{};
        variant.vt = c.type;
        variant.wstrVal.pwstrVal = units;
        variant.wstrVal.wstrLen = c.length;
        EXPECT_EQ(describe_variant(&variant), c.expected);
    }
    EXPECT_EQ(describe_variant(nullptr), "null");
}

// A message stored with the error wins over the default text of its code: 502 with an empty
// message reads as message 3, while 503 keeps its own words. With None the text is empty even
// though a message was stored.
TEST_F(DispatcherTest, LastErrorFallsBackToTheCodesDefaultText)
{
    struct Case {
        DriverError error;
        unsigned code;
        std::wstring text;
    };
    const Case cases[] = {
        {{DriverErrorCode::UploadFailed, L""}, 502, Locale::get(MessageId{3})},
        {{DriverErrorCode::ExchangeFailed, L"UDP response timed out"}, 503, L"UDP response timed out"},
        {{DriverErrorCode::None, L"ignored"}, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        facade().set_last_error(c.error);
        ASSERT_TRUE(call(CAddInNative::GetLastError, 1));
        EXPECT_EQ(ret.vt, VariantType::UInt32);
        EXPECT_EQ(ret.ulVal, c.code);
        EXPECT_EQ(read(params[0]), c.text);
        // This holds for None too: a stored error with code 0 is still an error object, not a null
        // pointer.
        ASSERT_NE(facade().last_error(), nullptr) << "reading the error does not clear it";
    }
}

// The packet word picks the number sent on: "first" gives 0, "last" gives 2 and other text gives
// 1. The match is case-sensitive, so "First" counts as a middle packet, and so does an empty
// string.
TEST_F(DispatcherTest, UploadTakesThePacketWordAndTheIdentifierArgument)
{
    struct Case {
        const wchar_t* packet;
        const char* call;
    };
    const Case cases[] = {{L"first", "upload 0 <t/>"}, {L"First", "upload 1 <t/>"}, {L"last", "upload 2 <t/>"},
                          {L"", "upload 1 <t/>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        text(0, L"ab12-cd34");
        text(1, L"<t/>");
        text(2, c.packet);
        ASSERT_TRUE(call(CAddInNative::UploadTable, 3));
        EXPECT_TRUE(ret.bVal);
        EXPECT_EQ(transport->calls().back(), c.call);
    }
    // The lower-case letters survive here, whereas connecting hands the identifier back in upper
    // case.
    EXPECT_EQ(facade().store.parameters().device_id, L"ab12-cd34") << "stored as given";
}

// The identifier is stored before the packet is checked, so a rejected upload still changes the
// device. The function form reports the rejection in `ret` and itself returns true; the procedure
// form has only its return value and gives false.
TEST_F(DispatcherTest, UploadWithoutPacketStoresTheIdentifierAndKeepsTheError)
{
    facade().set_last_error(DriverError{DriverErrorCode::ExchangeFailed, L"earlier"});
    LogCapture log;
    text(0, L"1A2B-3C4D");
    text(1, L"<t/>");
    // The slot is still counted among the three arguments; it is its empty type that makes the
    // call invalid.
    params[2] = {};
    ASSERT_TRUE(call(CAddInNative::UploadTable, 3));
    EXPECT_EQ(ret.vt, VariantType::Bool);
    EXPECT_FALSE(ret.bVal);
    EXPECT_FALSE(addin.CallAsProc(CAddInNative::UploadTable, params.data(), 3));
    EXPECT_EQ(facade().store.parameters().device_id, L"1A2B-3C4D");
    EXPECT_EQ(facade().last_error()->message, L"earlier");
    EXPECT_EQ(transport->calls().size(), 0u);
    const std::vector<LogRecord> expected = {
        {"debug", "DeviceID from method parameter: 1A2B-3C4D"},
        {"error", "UploadTable: invalid params, table=PWSTR(len=4), pack=EMPTY"},
    };
    // The procedure call may log records of its own, so only the first two are compared. The size
    // is asserted first because the range below needs two elements; "len=4" is the length of
    // "<t/>".
    auto records = log.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(std::vector<LogRecord>(records.begin(), records.begin() + 2), expected);
}

TEST_F(DispatcherTest, ConnectHandsBackTheNormalisedIdentifier)
{
    facade().set_test_http_client(std::make_shared<ScriptedHttpClient>());
    text(2, L"<Settings><Parameter Name=\"DeviceID\" Value=\"1a2b-3c4d\"/></Settings>");
    ASSERT_TRUE(call(CAddInNative::ConnectEquipment, 3));
    EXPECT_TRUE(ret.bVal);
    EXPECT_EQ(read(params[0]), L"1A2B-3C4D");
}

// An integer in the XML slot cannot be read as text, so connecting fails before an identifier is
// known and slot 0 keeps its empty type.
TEST_F(DispatcherTest, ConnectFailureWritesNoIdentifier)
{
    LogCapture log;
    params[2] = {};
    params[2].vt = VariantType::Int32;
    ASSERT_TRUE(call(CAddInNative::ConnectEquipment, 3));
    EXPECT_FALSE(ret.bVal);
    EXPECT_EQ(params[0].vt, VariantType::Empty);
    EXPECT_FALSE(addin.CallAsProc(CAddInNative::ConnectEquipment, params.data(), 3));
    auto records = log.records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0], (LogRecord{"error", "ConnectEquipment: failed to read connection XML, variant=VT=3"}));
    EXPECT_EQ(records[1], (LogRecord{"error", "Driver error: code=18 Failed to read connection parameters XML"}));
}

TEST_F(DispatcherTest, TestReportsItsOutcomeOnlyInTheFunctionForm)
{
    auto client = std::make_shared<ScriptedHttpClient>();
    // The answers are used in order: the success serves the procedure call and the refusal serves
    // the function call.
    client->answer(200, R"({"success":true})").answer(200, R"({"success":false,"message":"down"})");
    facade().set_test_http_client(client);
    const std::wstring xml = L"<Settings><Parameter Name=\"DeviceID\" Value=\"1A2B-3C4D\"/></Settings>";

    text(1, xml);
    // The procedure form returns false even though the service answered with success; the outcome
    // is visible only in the description written to slot 2.
    EXPECT_FALSE(addin.CallAsProc(CAddInNative::EquipmentTest, params.data(), 4));
    EXPECT_EQ(read(params[2]), L"Cloud service is available");
    EXPECT_EQ(read(params[3]), L"");

    text(1, xml);
    ASSERT_TRUE(call(CAddInNative::EquipmentTest, 4));
    EXPECT_FALSE(ret.bVal);
    EXPECT_EQ(read(params[2]), L"Cloud service is unavailable: down");
    EXPECT_EQ(facade().last_error()->code, DriverErrorCode::TestFailed);

    // With three of its four arguments the method fails before it posts, so the client still
    // counts two requests.
    EXPECT_FALSE(call(CAddInNative::EquipmentTest, 3));
    EXPECT_EQ(client->posts().size(), 2u);
}

TEST_F(DispatcherTest, DriverFailuresFailOnlyConnectAndDownloadInTheProcedureForm)
{
    const DriverError failure{DriverErrorCode::ExchangeFailed, L"gone"};
    // Slot 0 stays empty in this test, so the device identifier is put into the store beforehand.
    facade().store.set_device_id(L"1A2B-3C4D");
    struct Case {
        long method;
        Operation operation;
        std::size_t count;
        // What CallAsProc returns when the driver fails. CallAsFunc returns true in each of these
        // cases and puts false in `ret`.
        bool procedure;
    };
    const Case cases[] = {
        {CAddInNative::DisconnectEquipment, Operation::Disconnect, 1, true},
        {CAddInNative::DownloadTable, Operation::Download, 2, false},
        {CAddInNative::ClearTable, Operation::Clear, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The failure is queued twice, once for the function call and once for the procedure call.
        transport->fail(c.operation, failure).fail(c.operation, failure);
        transport->set_connected(true);
        ASSERT_TRUE(call(c.method, c.count));
        EXPECT_FALSE(ret.bVal);
        // The first call may have dropped the connection, so it is restored to give the second the
        // same starting point.
        transport->set_connected(true);
        EXPECT_EQ(addin.CallAsProc(c.method, params.data(), static_cast<long>(c.count)), c.procedure);
        EXPECT_EQ(facade().last_error()->message, L"gone");
        EXPECT_EQ(params[1].vt, VariantType::Empty);
    }

    // The scripted failures are used up by now. A successful download fills slot 1 and clears the
    // last error left by the loop.
    transport->set_table(L"<Table>5</Table>");
    transport->set_connected(true);
    ASSERT_TRUE(call(CAddInNative::DownloadTable, 2));
    EXPECT_TRUE(ret.bVal);
    EXPECT_EQ(read(params[1]), L"<Table>5</Table>");
    EXPECT_EQ(facade().last_error(), nullptr);
}

TEST_F(DispatcherTest, ExceptionThatEscapesFailsTheCallWithCode500)
{
    facade().set_last_error(DriverError{DriverErrorCode::UploadFailed, L"earlier"});
    {
        // Only the next allocation fails, so nothing may allocate between this line and the call.
        // The handler can then build its own message, because later allocations succeed again.
        FailNextAllocation failing;
        EXPECT_FALSE(call(CAddInNative::GetLastError, 1));
        ASSERT_TRUE(failing.failed());
    }
    // The call failed before a result was written, and the new error has replaced the earlier one.
    EXPECT_EQ(ret.vt, VariantType::Empty);
    ASSERT_NE(facade().last_error(), nullptr);
    EXPECT_EQ(facade().last_error()->code, DriverErrorCode::ConnectFailed);
    EXPECT_EQ(facade().last_error()->message, L"Failed to connect equipment: out of memory");
}

}  // namespace
