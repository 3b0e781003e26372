/*
 * Checks that the store holds four connection settings exactly as given, starts from fixed
 * defaults and returns to them on reset.
 */
#include "core/ParameterStore.h"

#include <gtest/gtest.h>

namespace {

using zentravik::ConnectionType;
using zentravik::core::ParameterStore;

TEST(ParameterStoreTest, KeepsValuesExactlyAsGivenUntilReset)
{
    ParameterStore store;
    EXPECT_EQ(L"", store.parameters().device_id);
    // The default is Direct, so a session whose type was never set uses the direct transport.
    EXPECT_EQ(ConnectionType::Direct, store.parameters().connection_type);
    EXPECT_FALSE(store.parameters().event_logging);
    EXPECT_FALSE(store.parameters().ip_address.has_value());

    // Nothing is validated or normalised here: the parser and the transports judge values.
    store.set_device_id(L" ab12-cd3g ");
    store.set_connection_type(static_cast<ConnectionType>(7));
    store.set_event_logging(true);
    store.set_ip_address("not an address");
    EXPECT_EQ(L" ab12-cd3g ", store.parameters().device_id);
    EXPECT_EQ(7, static_cast<int>(store.parameters().connection_type));
    EXPECT_TRUE(store.parameters().event_logging);
    // Compares the optional with the text directly; an empty optional would be unequal, so no
    // separate has_value check is needed.
    EXPECT_EQ("not an address", store.parameters().ip_address);

    store.set_ip_address(std::nullopt);
    EXPECT_FALSE(store.parameters().ip_address.has_value());

    // The address was just removed, so it is set again to give the reset something to clear.
    store.set_ip_address("10.0.0.5");
    store.reset_for_tests();
    EXPECT_EQ(L"", store.parameters().device_id);
    EXPECT_EQ(ConnectionType::Direct, store.parameters().connection_type);
    EXPECT_FALSE(store.parameters().event_logging);
    EXPECT_FALSE(store.parameters().ip_address.has_value());
}

}  // namespace
