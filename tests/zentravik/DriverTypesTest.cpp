/*
 * Pins the plain data types of the driver: the values a default parameter record starts with, that
 * copies and moves carry its members over, and the word written for each packet kind.
 */
#include "zentravik/DriverTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using zentravik::ConnectionType;
using zentravik::DriverParameters;
using zentravik::PacketKind;

TEST(DriverParameters, DefaultRecordIsDirectWithLoggingOffAndNoAddress)
{
    const DriverParameters parameters{};
    EXPECT_TRUE(parameters.device_id.empty());
    EXPECT_EQ(parameters.connection_type, ConnectionType::Direct);
    // The number is checked beside the name, since the settings text carries the connection type
    // as a number.
    EXPECT_EQ(static_cast<int>(parameters.connection_type), 1);
    EXPECT_FALSE(parameters.event_logging);
    EXPECT_FALSE(parameters.ip_address.has_value());
}

TEST(DriverParameters, CopiesAndMovesMemberByMember)
{
    DriverParameters original{L"12AB-CD34", ConnectionType::Cloud, true, std::string("10.0.0.5")};
    // Copied before the move, because afterwards the original's strings hold unspecified text.
    const DriverParameters copy = original;
    const DriverParameters moved = std::move(original);
    for (const DriverParameters* parameters : {&copy, &moved}) {
        EXPECT_EQ(parameters->device_id, L"12AB-CD34");
        EXPECT_EQ(parameters->connection_type, ConnectionType::Cloud);
        EXPECT_TRUE(parameters->event_logging);
        EXPECT_EQ(parameters->ip_address, std::string("10.0.0.5"));
    }
}

TEST(PacketKindWord, OnlyZeroAndTwoHaveWordsOfTheirOwn)
{
    struct Case {
        int value;
        std::string expected;
    };
    // 3 and 255 have no word of their own and share that of 1.
    const Case cases[] = {{0, "first"}, {1, "regular"}, {2, "last"}, {3, "regular"}, {255, "regular"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(zentravik::packet_kind_word(static_cast<PacketKind>(c.value)), c.expected);
    }
}

}  // namespace
