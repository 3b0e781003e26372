/*
 * Sets a few environment variables for the length of one test and checks which names between
 * percent signs are replaced and which text comes back unchanged.
 */
#include "platform/windows/ExpandEnvironment.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zentravik::platform::expand_environment_variables;
using zentravik::testing::ScopedEnvironment;

TEST(ExpandEnvironmentVariables, ReplacesSetNamesAndKeepsEverythingElse)
{
    ScopedEnvironment a("ZTV_A", std::string("alpha"));
    ScopedEnvironment b("ZTV_B", std::string("beta"));
    ScopedEnvironment nested("ZTV_NESTED", std::string("%ZTV_A%"));
    ScopedEnvironment nope("ZTV_NOPE", std::nullopt);
    ScopedEnvironment unset_a("ZTV_UNSET_A", std::nullopt);

    struct Case {
        const char* input;
        const char* expected;
    };
    // A percent sign that closes an unknown or empty name does not open the next one, so
    // "%ZTV_UNSET_A%ZTV_B%" and "%%ZTV_A%" stay whole. Inserted values are not expanded again:
    // ZTV_NESTED yields "%ZTV_A%", not "alpha".
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"%ZTV_A%", "alpha"},
        {"x%ZTV_A%y", "xalphay"},
        {"%ZTV_A%%ZTV_B%", "alphabeta"},
        {"%ZTV_A%\\%ZTV_B%\\end", "alpha\\beta\\end"},
        {"%ZTV_NOPE%\\x", "%ZTV_NOPE%\\x"},
        {"50%", "50%"},
        {"a%b", "a%b"},
        {"%", "%"},
        {"%%", "%%"},
        {"%%ZTV_A%", "%%ZTV_A%"},
        {"%ZTV_UNSET_A%ZTV_B%", "%ZTV_UNSET_A%ZTV_B%"},
        {"%ZTV_NESTED%", "%ZTV_A%"},
        {"%ZTV_A%%", "alpha%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(expand_environment_variables(c.input), c.expected);
    }
}

}  // namespace
