#include "transport/UdpTransportFactory.h"

#include "infra/Locale.h"
#include "support/DescriptorsExhausted.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

namespace {

using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::PacketKind;
using zentravik::infra::Locale;
using zentravik::testing::descriptors_cannot_be_exhausted;
using zentravik::testing::DescriptorsExhausted;
using zentravik::testing::kSocketFailureSpares;
using zentravik::transport::create_udp_transport;
using zentravik::transport::ITransport;
using zentravik::transport::make_udp_transport;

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

// A socket that cannot be made is a failure of making the transport: no stand-in that would
// take the place of a working one.
TEST(UdpTransportFactory, SocketThatCannotBeOpenedGivesNoTransportAndTheReason)
{
    if (const char* reason = descriptors_cannot_be_exhausted()) GTEST_SKIP() << reason;
    Locale::set_locale(std::wstring_view(L"en"));
    const std::wstring prefix = L"Failed to connect equipment: ";
    for (const std::size_t spare : kSocketFailureSpares) {
        SCOPED_TRACE(spare);
        std::shared_ptr<ITransport> transport;
        zentravik::Result<std::shared_ptr<ITransport>> made;
        {
            DescriptorsExhausted exhausted(spare);
            transport = create_udp_transport(nullptr, std::nullopt);
            made = make_udp_transport(nullptr, std::nullopt);
        }
        EXPECT_EQ(transport, nullptr);
        ASSERT_TRUE(std::holds_alternative<DriverError>(made));
        const DriverError& error = std::get<DriverError>(made);
        EXPECT_EQ(error.code, DriverErrorCode::ConnectFailed);
        EXPECT_EQ(error.message.substr(0, prefix.size()), prefix);
        EXPECT_NE(error.message.find(L"Too many open files"), std::wstring::npos) << "the system's reason";
    }
    Locale::set_locale(std::wstring_view(L"ru"));
}

}  // namespace
