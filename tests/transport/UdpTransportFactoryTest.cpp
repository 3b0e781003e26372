#include "transport/UdpTransportFactory.h"

#include "infra/Locale.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::PacketKind;
using zentravik::TestResult;
using zentravik::infra::Locale;
using zentravik::transport::create_udp_transport;
using zentravik::transport::ITransport;

TEST(UdpTransportFactory, MakesItsOwnSocketWhenGivenNoMessenger)
{
    const std::shared_ptr<ITransport> transport =
        create_udp_transport(nullptr, std::string("192.168.1.20"));
    ASSERT_NE(transport, nullptr);
    EXPECT_FALSE(transport->is_connected());
    // Refused before anything could be sent.
    const auto error = transport->upload(L"<t/>", PacketKind::First);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::UploadFailed);
}

#if !defined(_WIN32)

// While it lives, the process can open no further descriptor.
class DescriptorsExhausted {
public:
    DescriptorsExhausted()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) held_.push_back(fd);
    }
    ~DescriptorsExhausted()
    {
        for (int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

TEST(UdpTransportFactory, SocketThatCannotBeOpenedGivesATransportThatFailsEveryOperation)
{
    Locale::set_locale(std::wstring_view(L"en"));
    std::shared_ptr<ITransport> transport;
    {
        DescriptorsExhausted exhausted;
        transport = create_udp_transport(nullptr, std::nullopt);
    }
    ASSERT_NE(transport, nullptr);
    const std::wstring prefix = L"Failed to connect equipment: ";

    std::vector<DriverError> errors;
    errors.push_back(*transport->connect(L"1A2B-3C4D"));
    errors.push_back(std::get<DriverError>(transport->test(L"1A2B-3C4D")));
    errors.push_back(*transport->upload(L"<t/>", PacketKind::First));
    errors.push_back(std::get<DriverError>(transport->download(L"1A2B-3C4D")));
    errors.push_back(*transport->clear(L"1A2B-3C4D"));
    for (const DriverError& error : errors) {
        EXPECT_EQ(error.code, DriverErrorCode::ConnectFailed);
        EXPECT_EQ(error.message.substr(0, prefix.size()), prefix);
        EXPECT_GT(error.message.size(), prefix.size());  // the system's reason follows
    }
    EXPECT_FALSE(transport->disconnect().has_value());
    EXPECT_FALSE(transport->is_connected());
    Locale::set_locale(std::wstring_view(L"ru"));
}

#endif

}  // namespace
