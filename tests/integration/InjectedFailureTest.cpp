// Failures that only the machine can cause, injected for real.
#include "integration/DriverHost.h"

#include "addin/EquipmentDriverFacade.h"

#include "support/DescriptorsExhausted.h"

#include <gtest/gtest.h>

namespace {

using namespace zentravik::testing;

// Uses the linked driver because the facade reset works on code in the test program itself, which
// the loaded library does not share.
TEST(InjectedFailure, SocketThatCannotBeOpenedFailsTheConnectWithCode500)
{
    if (const char* reason = descriptors_cannot_be_exhausted()) GTEST_SKIP() << reason;
    zentravik::addin::facade().reset_for_tests();
    HostObject host(linked_driver());
    host.set_language(u"en");
    Arguments connect(3);
    connect.text(2, u"<Settings><Parameter Name=\"DeviceID\" Value=\"1A2B-3C4D\"/>"
                    u"<Parameter Name=\"IpAddress\" Value=\"127.0.0.1\"/></Settings>");
    // Declared outside the inner block, so that the result outlives it and the checks run after
    // the shortage has ended.
    FunctionResult connected{};
    {
        DescriptorsExhausted exhausted(0);
        connected = call_function(host, kConnect, connect);
    }
    EXPECT_TRUE(connected.called);
    EXPECT_FALSE(native_variant_bool(&connected.ret));
    // A failed connect leaves parameter 0 empty, so there is no block to free here.
    EXPECT_EQ(native_variant_type(&connect[0]), NATIVE_VT_EMPTY);
    const HostError error = last_error(host);
    EXPECT_EQ(error.code, 500u);
    // rfind with position 0 compares at the start only, which makes it a prefix test.
    EXPECT_EQ(error.text.rfind(u"Failed to connect equipment: ", 0), 0u) << utf8(error.text);
    EXPECT_NE(error.text.find(u"Too many open files"), std::u16string::npos) << utf8(error.text);
    // Leaves no facade state behind for the tests that follow.
    zentravik::addin::facade().reset_for_tests();
}

// The test form shows p[2]: when the transport cannot be made it gets the reason, as any failed
// test step does, and the last error holds it too.
TEST(InjectedFailure, EquipmentTestWithoutASocketDescribesTheFailure)
{
    if (const char* reason = descriptors_cannot_be_exhausted()) GTEST_SKIP() << reason;
    HostObject host;
    host.set_language(u"en");
    for (const std::size_t spare : kSocketFailureSpares) {
        SCOPED_TRACE(spare);
        // A new set per round: the driver writes into elements 2 and 3, and take() frees their
        // blocks.
        Arguments test(4);
        test.text(1, u"<Settings><Parameter Name=\"DeviceID\" Value=\"1A2B-3C4D\"/>"
                     u"<Parameter Name=\"IpAddress\" Value=\"127.0.0.1\"/></Settings>");
        FunctionResult tested{};
        {
            DescriptorsExhausted exhausted(spare);
            tested = call_function(host, kTest, test);
        }
        EXPECT_TRUE(tested.called);
        EXPECT_FALSE(native_variant_bool(&tested.ret));
        // take() gives no value for a variant of another type; the substitute text then makes the
        // checks below fail readably instead of throwing.
        const std::u16string description = host.take(test[2]).value_or(u"(no text)");
        EXPECT_EQ(description.rfind(u"Failed to connect equipment: ", 0), 0u) << utf8(description);
        EXPECT_NE(description.find(u"Too many open files"), std::u16string::npos) << utf8(description);
        // Comparing optionals tells a returned text from a variant of another type.
        EXPECT_EQ(host.take(test[3]), std::optional<std::u16string>(u""));
        const HostError error = last_error(host);
        EXPECT_EQ(error.code, 500u);
        EXPECT_EQ(error.text, description);
    }
}

}  // namespace
