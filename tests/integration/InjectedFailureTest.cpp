// Failures that only the machine can cause, injected for real.
#include "integration/DriverHost.h"

#include "addin/EquipmentDriverFacade.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>

#include <filesystem>
#endif

namespace {

using namespace zentravik::testing;

#if !defined(_WIN32)
// Lowers the limit of open files to what is open now, so that the next socket cannot be made.
class NoMoreFiles {
public:
    NoMoreFiles()
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlim_t open_now = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
             ++it) {
            ++open_now;
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = open_now;  // the iterator's own descriptor is closed again by now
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
