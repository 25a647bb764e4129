/*
 * Checks that developer mode is on only when the variable named developer is exactly "1". A fresh
 * EnvironmentGuard per case restores the environment afterwards, so no case leaks into the next
 * one or into other tests.
 */
#include "common/Environment.h"
#include "support/EnvironmentGuard.h"

#include <gtest/gtest.h>

TEST(EnvironmentTest, DeveloperModeOnlyForExactlyOne)
{
    struct TCase
    {
        const char* Value; // nullptr: unset
        bool Expected;
    };
    const TCase cases[] = {
        {nullptr, false}, {"1", true},   {"", false},     {"0", false},
        {"1 ", false},    {"01", false}, {"true", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value ? c.Value : "(unset)");
        EnvironmentGuard environment;
        if (c.Value)
            environment.Set("developer", QString::fromUtf8(c.Value));
        else
            environment.Unset("developer");
        EXPECT_EQ(IsDeveloperMode(), c.Expected);
    }
}
