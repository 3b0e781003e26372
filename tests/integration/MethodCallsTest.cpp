// The methods through the loaded library, with bad input at the interface. Nothing here reaches
// the network: every call fails or finishes before a transport would be used.
#include "integration/DriverHost.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zentravik::testing;

// Compared as a whole, so the declaration, the line break and the empty element must all match
// exactly.
const char16_t kActionsXml[] = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Actions/>";

// Wraps ready-made parameter elements in the document that connecting expects; an empty argument
// would give a document without parameters.
std::u16string settings(const std::u16string& parameters)
{
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Settings>" + parameters + u"</Settings>";
}

// Name and value go in without XML escaping, so a value holding a quote, an ampersand or a
// less-than sign would break the document instead of testing the parameter.
std::u16string parameter(const std::u16string& name, const std::u16string& value)
{
    return u"<Parameter Name=\"" + name + u"\" Value=\"" + value + u"\"/>";
}

TEST(Methods, RevisionAndTheMethodsThatNeedNoParameters)
{
    HostObject host;
    Arguments none(0);
    FunctionResult revision = call_function(host, kRevision, none);
    EXPECT_TRUE(revision.called);
    EXPECT_EQ(native_variant_type(&revision.ret), NATIVE_VT_UI4);
    EXPECT_EQ(native_variant_ui4(&revision.ret), 4007u);
    // The revision can only be called as a function. The two methods below accept both forms.
    EXPECT_FALSE(call_procedure(host, kRevision, none));

    // A method without a return value still reports a successful call and leaves the result
    // variant empty. Zero arguments are enough here, and even a null array passes when the count
    // is 0.
    FunctionResult action = call_function(host, kDoAction, none);
    EXPECT_TRUE(action.called);
    EXPECT_EQ(native_variant_type(&action.ret), NATIVE_VT_EMPTY);
    EXPECT_TRUE(call_procedure(host, kDoAction, none));
    EXPECT_TRUE(native_call_as_proc(host.object(), kDoAction, nullptr, 0));

    FunctionResult information = call_function(host, kApplicationInformation, none);
    EXPECT_TRUE(information.called);
    EXPECT_EQ(native_variant_type(&information.ret), NATIVE_VT_BOOL);
    EXPECT_TRUE(native_variant_bool(&information.ret));
    EXPECT_TRUE(call_procedure(host, kApplicationInformation, none));
}

// A rejected call must leave no trace: no result, no allocation and no change of the last error.
// That differs from a call that runs and fails, which reports itself as called and returns false.
TEST(Methods, TooFewParametersNoArrayOrAnUnknownNumberTouchNothing)
{
    HostObject host;
    host.set_language(u"en");
    Arguments unreadable(3);
    unreadable.number(2, 1);
    call_function(host, kConnect, unreadable);  // a known last error to compare with
    const auto before = last_error(host);

    struct Case {
        long method;
        long needed;
    };
    // The second column is the number of arguments a method needs. For 13 and -1 it is 0, which
    // the loop below turns into four arguments, so those calls fail for the number and not for a
    // short array.
    const Case cases[] = {{kDescription, 1}, {kLastError, 1}, {kParameters, 2}, {kConnect, 3},
                          {kDisconnect, 1},  {kTest, 4},      {kActions, 1},    {kUpload, 3},
                          {kDownload, 2},    {kClear, 1},     {13, 0},          {-1, 0},
                          {1000, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // One argument fewer than needed: kTest needs 4 and gets 3, kDescription needs 1 and gets
        // none.
        const std::size_t given = static_cast<std::size_t>(c.needed > 0 ? c.needed - 1 : 4);
        Arguments short_of_one(given);
        if (given > 0) short_of_one.text(0, u"1A2B-3C4D");
        FunctionResult result = call_function(host, c.method, short_of_one);
        EXPECT_FALSE(result.called);
        EXPECT_EQ(native_variant_type(&result.ret), NATIVE_VT_EMPTY);
        EXPECT_FALSE(call_procedure(host, c.method, short_of_one));

        NativeVariant ret;
        native_variant_clear(&ret);
        // Here the count is sufficient but the array is null, so a check of the count alone would
        // let the call through to a null pointer.
        EXPECT_FALSE(native_call_as_func(host.object(), c.method, &ret, nullptr, c.needed));
        EXPECT_EQ(native_variant_type(&ret), NATIVE_VT_EMPTY);
        EXPECT_FALSE(native_call_as_proc(host.object(), c.method, nullptr, c.needed));
    }
    // Must stay ahead of the second last_error call, which asks for a text block of its own and
    // would raise the count.
    EXPECT_EQ(host.memory().allocations, 1u) << "only the GetLastError text";
    const auto after = last_error(host);
    EXPECT_EQ(after.code, before.code);
    EXPECT_EQ(after.text, before.text);
}

// The language is set through one object and the texts are read through the other, so the test
// fails if the language is kept per object.
TEST(Methods, DescriptionsFollowTheLanguageOfAnyObject)
{
    HostObject first;
    HostObject second;
    struct Case {
        const char16_t* language;
        const char16_t* name;
        const char16_t* page_caption;
    };
    const Case cases[] = {
        {u"en", u"Zentravik: Data Collection App", u"Parameters"},
        {u"ru", u"Зентравик:Приложение сбора данных", u"Параметры"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zentravik::testing::utf8(c.language));
        first.set_language(c.language);

        Arguments description(1);
        FunctionResult result = call_function(second, kDescription, description);
        EXPECT_TRUE(result.called);
        EXPECT_TRUE(native_variant_bool(&result.ret));
        // A missing text becomes an empty one here, so the search below fails as an ordinary
        // expectation instead of reading an empty optional.
        const std::u16string driver = second.take(description[0]).value_or(u"");
        EXPECT_NE(driver.find(c.name), std::u16string::npos);

        Arguments page(2);
        // The first argument has no influence on the page; the result is written to index 1.
        page.text(0, u"ignored");
        EXPECT_TRUE(call_procedure(second, kParameters, page));
        const std::u16string settings_page = second.take(page[1]).value_or(u"");
        EXPECT_NE(settings_page.find(c.page_caption), std::u16string::npos);
        EXPECT_NE(settings_page.find(u"<Settings>"), std::u16string::npos);

        Arguments actions(1);
        EXPECT_TRUE(call_procedure(second, kActions, actions));
        // The list of actions is the same in both languages, unlike the two texts above.
        EXPECT_EQ(second.take(actions[0]), kActionsXml);
    }
}

TEST(Methods, OutParameterThatCannotBeWrittenFailsTheCall)
{
    // Two ways to have no memory for the text: one host has no memory manager at all, the other
    // has one that grants nothing.
    HostObject without_manager(zentravik::testing::loaded_driver(), false);
    HostObject refusing;
    refusing.memory().grant = 0;
    struct Case {
        long method;
        std::size_t count;
    };
    // In each of these methods the out parameter is the last argument, which is why the loop
    // checks index count - 1.
    const Case cases[] = {{kDescription, 1}, {kLastError, 1}, {kParameters, 2}, {kActions, 1}};
    for (HostObject* host : {&without_manager, &refusing}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.method);
            Arguments arguments(c.count);
            FunctionResult result = call_function(*host, c.method, arguments);
            // When the text cannot be handed over the call itself fails, and neither the result
            // nor the argument is written. The host never sees a true result with a missing text.
            EXPECT_FALSE(result.called);
            EXPECT_EQ(native_variant_type(&result.ret), NATIVE_VT_EMPTY);
            EXPECT_EQ(native_variant_type(&arguments[c.count - 1]), NATIVE_VT_EMPTY);
            EXPECT_FALSE(call_procedure(*host, c.method, arguments));
        }
    }
    EXPECT_EQ(refusing.memory().allocations, 0u);
}

TEST(Methods, ConnectionArgumentThatHoldsNoString)
{
    HostObject host;
    struct Case {
        const char* name;
        void (*make)(NativeVariant&);
    };
    // Four ways for an argument to hold no readable string. The null wide string has a string type
    // and a length of 3, so checking type and length without the pointer would read from null. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    const Case cases[] = {
        {"number", [](NativeVariant& v) { native_variant_set_i4(&v, 5); }},
        {"empty", [](NativeVariant& v) { native_variant_clear(&v); }},
        {"null wide string", [](NativeVariant& v) { native_variant_set_wstring(&v, nullptr, 3); }},
        {"blob", [](NativeVariant& v) { native_variant_set_type(&v, NATIVE_VT_BLOB); }},
    };
    for (const char16_t* language : {u"en", u"ru"}) {
        host.set_language(language);
        const std::u16string expected = language[0] == u'e' ? u"Failed to read connection parameters XML"
                                                             : u"Не удалось прочитать XML с параметрами подключения";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Arguments connect(3);
            // Connecting takes its XML from index 2, testing the equipment from index 1, so the
            // same bad value goes to a different place in each.
            c.make(connect[2]);
            FunctionResult connected = call_function(host, kConnect, connect);
            // The call counts as made although it failed: the failure is reported through the
            // false result and error 18, and the out parameter at index 0 stays empty.
            EXPECT_TRUE(connected.called);
            EXPECT_EQ(native_variant_type(&connected.ret), NATIVE_VT_BOOL);
            EXPECT_FALSE(native_variant_bool(&connected.ret));
            EXPECT_EQ(native_variant_type(&connect[0]), NATIVE_VT_EMPTY);
            auto error = last_error(host);
            EXPECT_EQ(error.code, 18u);
            EXPECT_EQ(error.text, expected);

            Arguments test(4);
            c.make(test[1]);
            FunctionResult tested = call_function(host, kTest, test);
            EXPECT_TRUE(tested.called);
            EXPECT_FALSE(native_variant_bool(&tested.ret));
            EXPECT_EQ(native_variant_type(&test[2]), NATIVE_VT_EMPTY);
            EXPECT_EQ(native_variant_type(&test[3]), NATIVE_VT_EMPTY);
            // Called as a procedure there is no result variant, so the failure shows in the return
            // value of the call.
            EXPECT_FALSE(call_procedure(host, kTest, test));
            EXPECT_EQ(last_error(host).code, 18u);
        }
    }
}

TEST(Methods, RejectedConnectionXmlGivesTheParsersText)
{
    HostObject host;
    host.set_language(u"en");
    const std::u16string invalid_id =
        u"Invalid application identifier (DeviceID): expected format XXXX-XXXX (Latin letters A–F and digits 0–9)";
    struct Case {
        const char* name;
        std::u16string xml;
        std::u16string expected;
    };
    // Both surrogate rows have the nine units of a well-formed identifier, for example eight valid
    // ones plus a lone surrogate, so the length alone cannot reject them. The address and
    // connection type rows carry a valid identifier, so that the parameter under test is the one
    // reported; 999 exceeds the 255 an address part may hold.
    const Case cases[] = {
        {"bad identifier", settings(parameter(u"DeviceID", u"12345")), invalid_id},
        {"lone surrogate in the identifier", settings(parameter(u"DeviceID", u"1A2B-3C4\xD800")), invalid_id},
        {"reversed surrogates", settings(parameter(u"DeviceID", u"1A2B-3C\xDC00\xD800")), invalid_id},
        {"bad address",
         settings(parameter(u"DeviceID", u"1A2B-3C4D") + parameter(u"IpAddress", u"999.1.1.1")),
         u"Invalid IP address (IpAddress): 999.1.1.1"},
        {"bad connection type",
         settings(parameter(u"DeviceID", u"1A2B-3C4D") + parameter(u"ConnectionType", u"cloudy")),
         u"Invalid connection type (ConnectionType): cloudy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arguments connect(3);
        connect.text(2, c.xml);
        FunctionResult connected = call_function(host, kConnect, connect);
        EXPECT_TRUE(connected.called);
        EXPECT_FALSE(native_variant_bool(&connected.ret));
        auto error = last_error(host);
        EXPECT_EQ(error.code, 18u);
        EXPECT_EQ(error.text, c.expected);
    }

    // The connection argument may also come as a narrow string.
    Arguments narrow(3);
    // The identifier "zz" is readable but malformed. Getting the identifier message and not the
    // one about unreadable XML proves that the narrow string was parsed.
    narrow.narrow(2, "<Settings><Parameter Name=\"DeviceID\" Value=\"zz\"/></Settings>");
    EXPECT_FALSE(call_procedure(host, kConnect, narrow));
    EXPECT_EQ(last_error(host).text, invalid_id);
}

// Missing texts make the upload return false without recording an error of its own, so a caller
// that reads the last error gets the one from an earlier call.
TEST(Methods, UploadWithoutItsTextsKeepsTheLastError)
{
    HostObject host;
    host.set_language(u"en");
    Arguments unreadable(3);
    // Leaves a known error behind, which each upload below must preserve.
    unreadable.number(2, 1);
    call_function(host, kConnect, unreadable);

    struct Case {
        const char* name;
        void (*make)(Arguments&);
    };
    // The table belongs at index 1 and the packet at index 2. Each row leaves at least one of them
    // without a string.
    const Case cases[] = {
        {"no packet", [](Arguments& a) { a.text(1, u"<Table/>"); }},
        {"no table", [](Arguments& a) { a.text(2, u"first"); }},
        {"numbers", [](Arguments& a) { a.number(1, 1).number(2, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arguments upload(3);
        c.make(upload);
        FunctionResult result = call_function(host, kUpload, upload);
        EXPECT_TRUE(result.called);
        EXPECT_EQ(native_variant_type(&result.ret), NATIVE_VT_BOOL);
        EXPECT_FALSE(native_variant_bool(&result.ret));
        EXPECT_FALSE(call_procedure(host, kUpload, upload));
        auto error = last_error(host);
        EXPECT_EQ(error.code, 18u);
        EXPECT_EQ(error.text, u"Failed to read connection parameters XML");
    }
}

// A driver that has had no call yet; run in a process of its own (see tests/CMakeLists.txt).
TEST(FreshDriver, NoErrorThenTheMissingIdentifier)
{
    HostObject host;
    host.set_language(u"en");
    // Has to come before any failing call, since the last error is shared by all objects in the
    // process and would no longer be 0.
    auto none = last_error(host);
    EXPECT_EQ(none.code, 0u);
    EXPECT_EQ(none.text, u"");

    Arguments connect(3);
    // The address is valid and the identifier is absent, which gives a message different from the
    // one for a malformed identifier.
    connect.text(2, settings(parameter(u"IpAddress", u"127.0.0.1")));
    FunctionResult connected = call_function(host, kConnect, connect);
    EXPECT_TRUE(connected.called);
    EXPECT_FALSE(native_variant_bool(&connected.ret));
    auto missing = last_error(host);
    EXPECT_EQ(missing.code, 18u);
    EXPECT_EQ(missing.text, u"DeviceID is missing in connection parameters");

    // Without an identifier the table methods stop before any transport is made.
    struct Case {
        long method;
        std::size_t count;
        bool procedure_result;
    };
    // The last column is what the procedure form returns. Upload and clear give true there
    // although their function form returns false, while download gives false in both, so the last
    // error is what tells the failure in every case.
    const Case cases[] = {{kUpload, 3, true}, {kDownload, 2, false}, {kClear, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Arguments arguments(c.count);
        arguments.text(0, u"");
        // Upload needs both texts to get as far as the identifier check; without them it would
        // return early and leave the previous error in place.
        if (c.method == kUpload) arguments.text(1, u"<Table/>").text(2, u"first");
        FunctionResult result = call_function(host, c.method, arguments);
        EXPECT_TRUE(result.called);
        EXPECT_FALSE(native_variant_bool(&result.ret));
        EXPECT_EQ(call_procedure(host, c.method, arguments), c.procedure_result);
        auto error = last_error(host);
        EXPECT_EQ(error.code, 18u);
        EXPECT_EQ(error.text, u"Application identifier (DeviceID) is not set");
    }
    // Follows a connect that failed, so there is no connection to close.
    Arguments disconnect(1);
    FunctionResult disconnected = call_function(host, kDisconnect, disconnect);
    EXPECT_TRUE(disconnected.called);
    EXPECT_TRUE(native_variant_bool(&disconnected.ret)) << "nothing to disconnect is no failure";
}

}  // namespace
