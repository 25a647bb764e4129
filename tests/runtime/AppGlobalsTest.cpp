/*
 * Checks the process-wide name globals as they stand at load time, and JoinName.
 */
#include "runtime/AppGlobals.h"

#include <gtest/gtest.h>

TEST(AppGlobalsTest, NamesHoldTheirValuesFromLoad)
{
    EXPECT_EQ(AppName, QStringLiteral("ClientUpdater"));
    EXPECT_EQ(ClientExeName, QStringLiteral("MainController.exe"));
    EXPECT_EQ(AppTitle, QStringLiteral("Обновление клиентской части"));
    EXPECT_EQ(IniFileName, QStringLiteral("Vyr2Clnt.ini"));
    EXPECT_EQ(RegRoot, QStringLiteral("\\Software\\Dravik\\ClientUpdater\\"));
    EXPECT_TRUE(Prefix.isEmpty());
    EXPECT_TRUE(RegName.isEmpty());
    EXPECT_TRUE(LogSuffix.isEmpty());
    EXPECT_TRUE(InstanceName.isEmpty());
}

TEST(AppGlobalsTest, JoinName)
{
    struct TCase
    {
        const char* A;
        const char* B;
        const char* Expected;
    };
    // JoinName puts an underscore between two parts and leaves it out when either part is empty.
    // "5.12" and "A_B" give "5.12_A_B": underscores and backslashes already in a part stay as they
    // are.
    const TCase cases[] = {
        {"", "", ""},      {"A", "", "A"},       {"", "B", "B"},
        {"A", "B", "A_B"}, {"a\\b", "", "a\\b"}, {"5.12", "A_B", "5.12_A_B"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " + " + c.B);
        EXPECT_EQ(JoinName(QString::fromUtf8(c.A), QString::fromUtf8(c.B)),
                  QString::fromUtf8(c.Expected));
    }
}
