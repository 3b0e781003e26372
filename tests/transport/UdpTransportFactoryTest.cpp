#include "transport/UdpTransportFactory.h"

#include "infra/Locale.h"
#include "transport/DirectUdpTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

// The sanitizers need free descriptors of their own at every checked call, so the test of a
// socket that cannot be opened runs in the other Linux builds.
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
#define ZENTRAVIK_EXHAUST_DESCRIPTORS 1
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
using zentravik::transport::DirectUdpTransport;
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

#if defined(ZENTRAVIK_EXHAUST_DESCRIPTORS)

// While it lives, the process can open only `spare` further descriptors.
class DescriptorsExhausted {
public:
    explicit DescriptorsExhausted(std::size_t spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) held_.push_back(fd);
        for (std::size_t i = 0; i < spare && !held_.empty(); ++i) {
            ::close(held_.back());
            held_.pop_back();
        }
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

// None: the I/O library cannot even set itself up and throws. Three: it can (its epoll,
// eventfd and timerfd), and the socket itself fails.
const std::size_t kSpareDescriptors[] = {0, 3};

TEST(UdpTransportFactory, SocketThatCannotBeOpenedGivesATransportThatFailsEveryOperation)
{
    for (const std::size_t spare : kSpareDescriptors) {
        SCOPED_TRACE(spare);
        Locale::set_locale(std::wstring_view(L"en"));
        std::shared_ptr<ITransport> transport;
        {
            DescriptorsExhausted exhausted(spare);
            transport = create_udp_transport(nullptr, std::nullopt);
        }
        ASSERT_NE(transport, nullptr);
        // A working transport would go looking for the app on the host's real network.
        ASSERT_EQ(dynamic_cast<DirectUdpTransport*>(transport.get()), nullptr)
            << "the socket opened after all";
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
}

#endif

}  // namespace
