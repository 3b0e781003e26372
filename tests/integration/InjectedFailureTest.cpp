// Failures that only the machine can cause, injected for real.
#include "integration/DriverHost.h"

#include "addin/EquipmentDriverFacade.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#endif

namespace {

using namespace zentravik::testing;

#if !defined(_WIN32)
// Lowers the limit of file descriptors to the lowest one free now: the limit bounds the
// number a new descriptor may take, and a new one always takes the lowest free number.
class NoMoreFiles {
public:
    NoMoreFiles()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlim_t lowest_free = 0;
        while (fcntl(static_cast<int>(lowest_free), F_GETFD) != -1) ++lowest_free;
        rlimit lowered = saved_;
        lowered.rlim_cur = lowest_free;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoMoreFiles() { setrlimit(RLIMIT_NOFILE, &saved_); }
    NoMoreFiles(const NoMoreFiles&) = delete;
    NoMoreFiles& operator=(const NoMoreFiles&) = delete;

private:
    rlimit saved_{};
};

TEST(InjectedFailure, SocketThatCannotBeOpenedFailsTheConnectWithCode500)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers probe memory through a pipe of their own, which this test leaves no
    // descriptor for; their reports would be about themselves.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    zentravik::addin::facade().reset_for_tests();
    HostObject host(linked_driver());
    host.set_language(u"en");
    Arguments connect(3);
    connect.text(2, u"<Settings><Parameter Name=\"DeviceID\" Value=\"1A2B-3C4D\"/>"
                    u"<Parameter Name=\"IpAddress\" Value=\"127.0.0.1\"/></Settings>");
    FunctionResult connected{};
    {
        NoMoreFiles limit;
        connected = call_function(host, kConnect, connect);
    }
    EXPECT_TRUE(connected.called);
    EXPECT_FALSE(native_variant_bool(&connected.ret));
    EXPECT_EQ(native_variant_type(&connect[0]), NATIVE_VT_EMPTY);
    const HostError error = last_error(host);
    EXPECT_EQ(error.code, 500u);
    EXPECT_EQ(error.text.rfind(u"Failed to connect equipment: ", 0), 0u) << utf8(error.text);
    EXPECT_NE(error.text.find(u"Too many open files"), std::u16string::npos) << utf8(error.text);
    zentravik::addin::facade().reset_for_tests();
}
#endif

}  // namespace
