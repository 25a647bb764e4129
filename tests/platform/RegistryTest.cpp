/*
 * Exercises TRegistry, a registry-style key and value store kept in files, through its public
 * calls: opening keys by absolute and relative path, access masks, typed values and the choice of
 * file by root key. The fixture points XDG_CONFIG_HOME and DRAVIK_MACHINE_REGISTRY into a fresh
 * temporary folder, so the user and machine stores of each test start out empty. Each test builds
 * its own TRegistry. Where a check must not depend on the open key, it reads through Store() by
 * absolute path.
 */
#include "platform/Registry.h"
#include "support/EnvironmentGuard.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

class RegistryTest : public ::testing::Test
{
protected:
    // Both variables are set before any TRegistry exists, because the store's file name is derived
    // from them: TheRootKeyChoosesTheFile finds the user file at user/.../registry.db and the
    // machine file at machine.db.
    RegistryTest()
    {
        Environment.Set("XDG_CONFIG_HOME", Config.PathOf(QStringLiteral("user")));
        Environment.Set("DRAVIK_MACHINE_REGISTRY", Config.PathOf(QStringLiteral("machine.db")));
    }

    // Declared before Environment, so the folder is built before the variables point into it and
    // is destroyed after Environment.
    TempFolder Config;
    EnvironmentGuard Environment;
};

// A leading backslash means the path starts at the root, and no backslash means it starts at the
// open key. A trailing backslash is dropped, and names match without regard to case, as the
// lowercase KeyExists and ReadInteger calls show.
TEST_F(RegistryTest, OpenKeyResolvesAbsoluteAndRelativePaths)
{
    TRegistry reg;
    // A new registry uses the current user root with full access and has no open key.
    EXPECT_EQ(reg.RootKey(), TRegistryRoot::HKEY_CURRENT_USER);
    EXPECT_EQ(reg.Access(), TRegAccess::KEY_ALL_ACCESS);
    EXPECT_FALSE(reg.HasCurrentKey());

    // With create false, a missing key is not made, and no key is left open.
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\Software\\Dravik"), false));
    EXPECT_FALSE(reg.HasCurrentKey());
    // The stored path loses its leading and trailing separators: "\\Software\\Dravik\\" becomes
    // "Software\\Dravik".
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Dravik\\"), true));
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Dravik"));

    ASSERT_TRUE(reg.OpenKey(QStringLiteral("ClientUpdater\\5.12"), true)) << "relative";
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Dravik\\ClientUpdater\\5.12"));
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\software\\dravik\\clientupdater")));
    // The lookup starts at the open key, so it looks for
    // Software\\Dravik\\ClientUpdater\\5.12\\Software, which does not exist.
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Software"))) << "relative to the open key";

    reg.WriteInteger(QStringLiteral("UpdateKind"), 4);
    EXPECT_EQ(reg.GetValueNames(), QStringList{QStringLiteral("UpdateKind")});
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("\\Missing"), false));
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Dravik\\ClientUpdater\\5.12"))
        << "a failed open keeps the open key";

    reg.CloseKey();
    EXPECT_FALSE(reg.HasCurrentKey());
    // After CloseKey, value calls act on the root, which holds no values of its own.
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("UpdateKind"))) << "the root has no such value";
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Dravik\\ClientUpdater\\5.12"), false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("updatekind")), 4);

    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Dravik"), false));
    EXPECT_EQ(reg.GetKeyNames(), QStringList{QStringLiteral("ClientUpdater")});
    EXPECT_TRUE(reg.HasSubKeys());
    // The moved key keeps its values. The check reads the new path through Store(), so the
    // registry's open key plays no part in it.
    EXPECT_TRUE(reg.MoveKey(QStringLiteral("ClientUpdater\\5.12"),
                            QStringLiteral("ClientUpdater\\5.13"), false));
    EXPECT_EQ(reg.Store().ReadInteger(QStringLiteral("\\Software\\Dravik\\ClientUpdater\\5.13"),
                                      QStringLiteral("UpdateKind")),
              4);

    ASSERT_TRUE(reg.OpenKey(QStringLiteral("ClientUpdater\\5.13"), false));
    // Deleting the key that is open also closes it.
    EXPECT_TRUE(reg.DeleteKey(QStringLiteral("\\Software\\Dravik\\ClientUpdater\\5.13")));
    EXPECT_FALSE(reg.HasCurrentKey()) << "the open key was deleted";
}

// KEY_WRITE hides values from every read-type call, yet still allows writes. OpenKeyReadOnly
// switches the access to KEY_READ, which refuses writes and deletes.
TEST_F(RegistryTest, AccessMaskLimitsValueOperations)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Dravik"), true));
    reg.WriteString(QStringLiteral("Path"), QStringLiteral("/mnt/share"));

    reg.SetAccess(TRegAccess::KEY_WRITE);
    // The read fails, although the value exists and is read back later under KEY_READ.
    EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadString(QStringLiteral("Path")); }),
              QStringLiteral("Failed to get data for 'Path'"));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("Path")));
    EXPECT_EQ(reg.GetDataType(QStringLiteral("Path")), TRegDataType::rdUnknown);
    EXPECT_TRUE(reg.GetValueNames().isEmpty());
    // Writing is allowed under KEY_WRITE: the value read at the KEY_READ step below is
    // "/mnt/other".
    reg.WriteString(QStringLiteral("Path"), QStringLiteral("/mnt/other"));

    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Dravik")));
    EXPECT_EQ(reg.Access(), TRegAccess::KEY_READ);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Path")), QStringLiteral("/mnt/other"));
    EXPECT_EQ(MessageOf<ERegistryException>(
                  [&] { reg.WriteString(QStringLiteral("Path"), QStringLiteral("x")); }),
              QStringLiteral("Failed to set data for 'Path': the key is open for reading only"));
    // Under KEY_READ, DeleteValue reports failure by returning false instead of throwing, and the
    // value stays.
    EXPECT_FALSE(reg.DeleteValue(QStringLiteral("Path")));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Path")), QStringLiteral("/mnt/other"));
    // A read-only open never creates the key, so KeyExists still finds nothing afterwards.
    EXPECT_FALSE(reg.OpenKeyReadOnly(QStringLiteral("\\Nowhere"))) << "never creates";
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Nowhere")));

    reg.SetAccess(TRegAccess::KEY_ALL_ACCESS);
    // The lowercase name removes "Path", so value names also match without regard to case.
    EXPECT_TRUE(reg.DeleteValue(QStringLiteral("path")));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("Path")));
}

// Dates, times, floats and currency are all stored as 8-byte rdBinary values. A bool reads back as
// the integer 1. A typed read of a value with the wrong size or type throws "Invalid data type".
TEST_F(RegistryTest, DatesFloatsAndCurrencyAreEightByteBinaryValues)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Dravik"), true));
    // The milliseconds in the time must survive the round trip, since the value is compared
    // exactly.
    const TDateTime when = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 10, 500);
    reg.WriteDateTime(QStringLiteral("When"), when);
    reg.WriteDate(QStringLiteral("Day"), EncodeDate(1999, 12, 31));
    reg.WriteTime(QStringLiteral("Time"), EncodeTime(23, 59, 0, 0));
    reg.WriteFloat(QStringLiteral("Ratio"), -0.125);
    reg.WriteCurrency(QStringLiteral("Money"), 1234.5678);
    reg.WriteBool(QStringLiteral("Flag"), true);
    reg.WriteExpandString(QStringLiteral("Exp"), QStringLiteral("%APPDATA%"));
    reg.WriteBinaryData(QStringLiteral("Raw"), QByteArray("abc"));

    EXPECT_EQ(reg.ReadDateTime(QStringLiteral("When")), when);
    EXPECT_EQ(reg.ReadDate(QStringLiteral("Day")), EncodeDate(1999, 12, 31));
    EXPECT_EQ(reg.ReadTime(QStringLiteral("Time")), EncodeTime(23, 59, 0, 0));
    EXPECT_EQ(reg.ReadFloat(QStringLiteral("Ratio")), -0.125);
    EXPECT_EQ(reg.ReadCurrency(QStringLiteral("Money")), 1234.5678);
    // The currency value is read as raw bytes to show its stored size of 8.
    EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Money")).size(), 8);
    EXPECT_EQ(reg.GetDataType(QStringLiteral("When")), TRegDataType::rdBinary);
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("Flag")));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Flag")), 1);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Exp")), QStringLiteral("%APPDATA%"));
    // "Raw" holds 3 bytes, not 8, so it cannot be read as currency.
    EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadCurrency(QStringLiteral("Raw")); }),
              QStringLiteral("Invalid data type for 'Raw'"));
    // "Flag" was written as a bool, which reads as an integer, not as binary, so the date read is
    // refused.
    EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadDateTime(QStringLiteral("Flag")); }),
              QStringLiteral("Invalid data type for 'Flag'"));
}

// The root key picks the backing file: the machine root uses DRAVIK_MACHINE_REGISTRY and the user
// root uses the file under XDG_CONFIG_HOME. SetRootKey closes the open key, and values written
// under one root stay invisible from the other.
TEST_F(RegistryTest, TheRootKeyChoosesTheFile)
{
    TRegistry reg(TRegistryRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software"), true));
    reg.WriteString(QStringLiteral("Where"), QStringLiteral("machine"));
    EXPECT_EQ(reg.Store().FileName(), Config.PathOf(QStringLiteral("machine.db")));

    reg.SetRootKey(TRegistryRoot::HKEY_CURRENT_USER);
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_EQ(reg.Store().FileName(), Config.PathOf(QStringLiteral("user/Dravik/registry.db")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Software")));
    reg.SetRootKey(TRegistryRoot::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Where")), QStringLiteral("machine"));
}

} // namespace
