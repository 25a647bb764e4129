/*
 * Tests a wrapper that reads and writes typed values under a key made of a root section and a
 * section, stored in a per-user and a machine registry file. The fixture points the user config
 * folder and the machine-registry variable into a temporary folder, so each test starts with no
 * registry files. TRegistryStore reads those files directly to check where and how the wrapper
 * wrote. The tests pin the rules callers rely on: reads never create a key while writes and Open
 * do, value names match in any case, each value keeps a registry type, and access and section type
 * decide what can be read or written and where.
 */
#include "update/KsRegistry.h"
#include "support/EnvironmentGuard.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// The key that MakeRegistry's section resolves to under the default root section; direct store
// reads use it to see what the wrapper wrote.
const QString TestKey = QStringLiteral("\\Software\\Dravik\\Test");

class KsRegistryTest : public ::testing::Test
{
protected:
    // Both stores are redirected before any registry is made, so no test reaches the real user or
    // machine files.
    KsRegistryTest()
    {
        Environment.Set("XDG_CONFIG_HOME", Config.PathOf(QStringLiteral("user")));
        Environment.Set("DRAVIK_MACHINE_REGISTRY", Config.PathOf(QStringLiteral("machine.db")));
    }

    // Used to show that reads alone created no user store file.
    static bool UserRegistryExists()
    {
        return QFileInfo::exists(RegistryFileName(TRegistryRoot::HKEY_CURRENT_USER));
    }

    // A component on "\Software\Dravik\Test".
    static std::unique_ptr<TKsRegistry> MakeRegistry()
    {
        return std::make_unique<TKsRegistry>(QStringLiteral("Dravik\\Test"));
    }

    TempFolder Config;
    EnvironmentGuard Environment;
};

// Without a section argument the key is the root section itself, in the current user's store, with
// full access.
TEST_F(KsRegistryTest, StartsOnTheUsersSoftwareKeyWithFullAccess)
{
    TKsRegistry registry;
    EXPECT_EQ(registry.RootSection(), QStringLiteral("\\Software\\"));
    EXPECT_EQ(registry.Section(), QString());
    EXPECT_EQ(registry.TypeSection(), tHKEY_CURRENT_USER);
    EXPECT_EQ(registry.TypeAccess(), tKEY_ALL_ACCESS);
    EXPECT_EQ(TKsRegistry(QStringLiteral("Params")).Section(), QStringLiteral("Params"));
}

// A trailing backslash is added only when missing, so both forms give one separator. The write
// then lands at root plus section, which is exactly TestKey.
TEST_F(KsRegistryTest, RootSectionAlwaysEndsWithABackslash)
{
    TKsRegistry registry;
    registry.SetRootSection(QStringLiteral("\\Software\\Dravik"));
    EXPECT_EQ(registry.RootSection(), QStringLiteral("\\Software\\Dravik\\"));
    registry.SetRootSection(QStringLiteral("\\Software\\Dravik\\"));
    EXPECT_EQ(registry.RootSection(), QStringLiteral("\\Software\\Dravik\\"));

    registry.SetSection(QStringLiteral("Test"));
    registry.WriteInteger(QStringLiteral("Value"), 1);
    EXPECT_EQ(TRegistryStore(TRegistryRoot::HKEY_CURRENT_USER)
                  .ReadInteger(TestKey, QStringLiteral("Value")),
              1);
}

// The word Empty in any case clears the section and an empty string leaves it. Any other text,
// even one that only begins with Empty, replaces it.
TEST_F(KsRegistryTest, SetSectionWithRules)
{
    struct TCase
    {
        const char* Name;
        QString Given;
        QString Expected;
    };
    const TCase cases[] = {
        {"empty text keeps the section", QString(), QStringLiteral("Old")},
        {"Empty clears it", QStringLiteral("Empty"), QString()},
        {"EMPTY clears it", QStringLiteral("EMPTY"), QString()},
        {"eMpTy clears it", QStringLiteral("eMpTy"), QString()},
        {"another name replaces it", QStringLiteral("Updater"), QStringLiteral("Updater")},
        {"a name containing Empty replaces it", QStringLiteral("Empty2"), QStringLiteral("Empty2")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKsRegistry registry(QStringLiteral("Old"));
        registry.SetSectionWithRules(c.Given);
        EXPECT_EQ(registry.Section(), c.Expected);
    }
}

// Reads with a default return it, a read without one throws naming the full path, and deletes
// report false. None of them creates the user file or the key.
TEST_F(KsRegistryTest, ReadingAMissingKeyMakesNothing)
{
    auto registry = MakeRegistry();
    EXPECT_FALSE(registry->ValueExists(QStringLiteral("Path")));
    EXPECT_EQ(registry->ReadInteger(QStringLiteral("Kind"), 7), 7);
    EXPECT_EQ(registry->ReadString(QStringLiteral("Path"), QStringLiteral("x")),
              QStringLiteral("x"));
    EXPECT_TRUE(registry->ReadBool(QStringLiteral("Flag"), true));
    EXPECT_EQ(MessageOf([&] { registry->ReadInteger(QStringLiteral("Kind")); }),
              QStringLiteral("Parameter Kind not found in the registry, the path: "
                             "HKEY_CURRENT_USER\\Software\\Dravik\\Test"));
    EXPECT_FALSE(registry->DeleteValue(QStringLiteral("Kind")));
    EXPECT_FALSE(registry->DeleteKey());
    EXPECT_FALSE(UserRegistryExists());

    // Also once the file exists, reading leaves a missing key missing.
    TRegistryStore(TRegistryRoot::HKEY_CURRENT_USER)
        .WriteInteger(QStringLiteral("\\Software\\Other"), QStringLiteral("Kind"), 1);
    // Once the file exists for another key, a read must still not add this one.
    EXPECT_EQ(registry->ReadInteger(QStringLiteral("Kind"), 7), 7);
    EXPECT_FALSE(TRegistryStore(TRegistryRoot::HKEY_CURRENT_USER).KeyExists(TestKey));

    // An explicit Open makes the key.
    registry->Open();
    EXPECT_TRUE(TRegistryStore(TRegistryRoot::HKEY_CURRENT_USER).KeyExists(TestKey));
}

// Each writer picks a registry type. Bool becomes the integer 1; currency, dates, times and floats
// become binary, Float taking 8 bytes; strings keep string or expand-string type.
TEST_F(KsRegistryTest, ValuesKeepTheirRegistryTypes)
{
    auto registry = MakeRegistry();
    registry->WriteBool(QStringLiteral("Bool"), true);
    registry->WriteCurrency(QStringLiteral("Currency"), 12.3456);
    registry->WriteDate(QStringLiteral("Date"), 45000.0);
    registry->WriteDateTime(QStringLiteral("DateTime"), 45000.75);
    registry->WriteFloat(QStringLiteral("Float"), -2.5);
    registry->WriteInteger(QStringLiteral("Integer"), -7);
    registry->WriteString(QStringLiteral("String"), QStringLiteral("Общая папка"));
    registry->WriteExpandString(QStringLiteral("Expand"), QStringLiteral("$HOME/x"));
    registry->WriteTime(QStringLiteral("Time"), 0.25);
    const char bytes[] = {1, 2, 3, 0, 5, 6};
    registry->WriteBinaryData(QStringLiteral("Binary"), bytes, sizeof(bytes));

    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    struct TCase
    {
        const char* Name;
        TRegDataType Type;
    };
    const TCase types[] = {
        {"Bool", TRegDataType::rdInteger},  {"Currency", TRegDataType::rdBinary},
        {"Date", TRegDataType::rdBinary},   {"DateTime", TRegDataType::rdBinary},
        {"Float", TRegDataType::rdBinary},  {"Integer", TRegDataType::rdInteger},
        {"String", TRegDataType::rdString}, {"Expand", TRegDataType::rdExpandString},
        {"Time", TRegDataType::rdBinary},   {"Binary", TRegDataType::rdBinary},
    };
    for (const TCase& c : types) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(store.GetDataType(TestKey, QString::fromLatin1(c.Name)), c.Type);
    }
    EXPECT_EQ(store.ReadInteger(TestKey, QStringLiteral("Bool")), 1);
    EXPECT_EQ(store.ReadBinaryData(TestKey, QStringLiteral("Float")).size(), 8);

    // Value names match in any letter case, so bool and INTEGER find Bool and Integer. The expand
    // string comes back unexpanded.
    EXPECT_TRUE(registry->ReadBool(QStringLiteral("bool")));
    EXPECT_DOUBLE_EQ(registry->ReadCurrency(QStringLiteral("Currency")), 12.3456);
    EXPECT_DOUBLE_EQ(registry->ReadDate(QStringLiteral("Date")), 45000.0);
    EXPECT_DOUBLE_EQ(registry->ReadDateTime(QStringLiteral("DateTime")), 45000.75);
    EXPECT_DOUBLE_EQ(registry->ReadFloat(QStringLiteral("Float")), -2.5);
    EXPECT_EQ(registry->ReadInteger(QStringLiteral("INTEGER")), -7);
    EXPECT_EQ(registry->ReadString(QStringLiteral("String")), QStringLiteral("Общая папка"));
    EXPECT_EQ(registry->ReadString(QStringLiteral("Expand")), QStringLiteral("$HOME/x"));
    EXPECT_DOUBLE_EQ(registry->ReadTime(QStringLiteral("Time")), 0.25);
    EXPECT_EQ(registry->ReadInteger(QStringLiteral("Integer"), 5), -7)
        << "a default only if absent";
    EXPECT_DOUBLE_EQ(registry->ReadFloat(QStringLiteral("Missing"), 1.5), 1.5);
    EXPECT_DOUBLE_EQ(registry->ReadDateTime(QStringLiteral("Missing"), 2.5), 2.5);

    // A read of the wrong type throws even when a default is given, so a default covers only a
    // missing value.
    EXPECT_EQ(MessageOf([&] { registry->ReadInteger(QStringLiteral("String")); }),
              QStringLiteral("Invalid data type for 'String'"));
    EXPECT_EQ(MessageOf([&] { registry->ReadString(QStringLiteral("Integer"), QString()); }),
              QStringLiteral("Invalid data type for 'Integer'"))
        << "a default does not cover a value of another type";
}

// The read copies at most the given size and returns the count copied. A 4-byte buffer gets 4 and
// leaves buffer[4] zero; a 10-byte one gets 6, the value's size.
TEST_F(KsRegistryTest, ReadBinaryDataCopiesAtMostTheBufferSize)
{
    auto registry = MakeRegistry();
    const char bytes[] = {1, 2, 3, 4, 5, 6};
    registry->WriteBinaryData(QStringLiteral("Binary"), bytes, sizeof(bytes));

    char buffer[10] = {};
    EXPECT_EQ(registry->ReadBinaryData(QStringLiteral("Binary"), buffer, 4), 4);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("\x01\x02\x03\x04\x00", 5))
        << "nothing past the buffer size is written";
    EXPECT_EQ(registry->ReadBinaryData(QStringLiteral("Binary"), buffer, sizeof(buffer)), 6);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray(bytes, 6));
    EXPECT_EQ(MessageOf([&] { registry->ReadBinaryData(QStringLiteral("None"), buffer, 4); }),
              QStringLiteral("Parameter None not found in the registry, the path: "
                             "HKEY_CURRENT_USER\\Software\\Dravik\\Test"));
}

TEST_F(KsRegistryTest, AKeyThatCannotBeMadeRaisesTheOpenError)
{
    // A section with an empty name inside it names no key.
    TKsRegistry invalid(QStringLiteral("Dravik\\\\Test"));
    // The message has two spaces after path: and keeps the doubled backslash; a write raises the
    // same open error.
    const QString expected = QStringLiteral("Impossible to open section in the registry, the "
                                            "path:  HKEY_CURRENT_USER\\Software\\Dravik\\\\Test");
    EXPECT_EQ(MessageOf([&] { invalid.Open(); }), expected);
    EXPECT_EQ(MessageOf([&] { invalid.WriteString(QStringLiteral("Path"), QString()); }), expected);

    // The machine registry where its folder cannot be made: a file stands in the way.
    Config.WriteFile(QStringLiteral("blocked"), "file");
    Environment.Set("DRAVIK_MACHINE_REGISTRY", Config.PathOf(QStringLiteral("blocked/reg.db")));
    auto machine = MakeRegistry();
    machine->SetTypeSection(tHKEY_LOCAL_MACHINE);
    EXPECT_EQ(MessageOf([&] { machine->WriteInteger(QStringLiteral("Kind"), 1); }),
              QStringLiteral("Impossible to open section in the registry, the path:  "
                             "HKEY_LOCAL_MACHINE\\Software\\Dravik\\Test"));
    // A read with a default still returns it when the store cannot be opened.
    EXPECT_EQ(machine->ReadInteger(QStringLiteral("Kind"), 3), 3);
}

// The section type switches which file is used: a machine write creates machine.db only, and the
// user store does not see its value.
TEST_F(KsRegistryTest, TypeSectionChoosesTheRegistry)
{
    auto machine = MakeRegistry();
    machine->SetTypeSection(tHKEY_LOCAL_MACHINE);
    machine->WriteString(QStringLiteral("Server"), QStringLiteral("app.local"));
    EXPECT_TRUE(QFileInfo::exists(Config.PathOf(QStringLiteral("machine.db"))));
    EXPECT_FALSE(UserRegistryExists());

    machine->SetTypeSection(tHKEY_CURRENT_USER);
    EXPECT_FALSE(machine->ValueExists(QStringLiteral("Server")));
    machine->SetTypeSection(tHKEY_LOCAL_MACHINE);
    EXPECT_EQ(machine->ReadString(QStringLiteral("Server")), QStringLiteral("app.local"));
}

// tKEY_READ refuses writes with a message, tKEY_WRITE makes reads fall back to their default, and
// tKEY_ALL_ACCESS allows both.
TEST_F(KsRegistryTest, TypeAccessLimitsReadsAndWrites)
{
    auto registry = MakeRegistry();
    registry->WriteInteger(QStringLiteral("Kind"), 2);

    registry->SetTypeAccess(tKEY_READ);
    EXPECT_EQ(registry->ReadInteger(QStringLiteral("Kind")), 2);
    EXPECT_EQ(MessageOf([&] { registry->WriteInteger(QStringLiteral("Kind"), 4); }),
              QStringLiteral("Failed to set data for 'Kind': the key is open for reading only"));

    registry->SetTypeAccess(tKEY_WRITE);
    EXPECT_EQ(registry->ReadInteger(QStringLiteral("Kind"), 9), 9) << "nothing reads";
    registry->WriteInteger(QStringLiteral("Kind"), 4);

    registry->SetTypeAccess(tKEY_ALL_ACCESS);
    EXPECT_EQ(registry->ReadInteger(QStringLiteral("Kind")), 4);
}

TEST_F(KsRegistryTest, DeleteValueAndDeleteKey)
{
    auto registry = MakeRegistry();
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    // A value of the same name at the store's root shows that DeleteValue works on the section's
    // key and not on the root.
    store.WriteInteger(QStringLiteral("\\"), QStringLiteral("Kind"), 1);
    registry->WriteInteger(QStringLiteral("Kind"), 2);
    registry->WriteInteger(QStringLiteral("Other"), 3);

    // The write closed the key; the value still goes from the section, not from the root.
    EXPECT_TRUE(registry->DeleteValue(QStringLiteral("kind")));
    EXPECT_FALSE(store.ValueExists(TestKey, QStringLiteral("Kind")));
    EXPECT_TRUE(store.ValueExists(QStringLiteral("\\"), QStringLiteral("Kind")));
    EXPECT_FALSE(registry->DeleteValue(QStringLiteral("Kind")));

    // With the section set to the parent, DeleteKey removes that key with all its subkeys but not
    // Software above it. A second call finds nothing and returns false.
    registry->SetSection(QStringLiteral("Dravik"));
    store.WriteInteger(TestKey + QStringLiteral("\\Sub"), QStringLiteral("Deep"), 4);
    EXPECT_TRUE(registry->DeleteKey());
    EXPECT_FALSE(store.KeyExists(QStringLiteral("\\Software\\Dravik")));
    EXPECT_FALSE(store.KeyExists(TestKey + QStringLiteral("\\Sub")));
    EXPECT_TRUE(store.KeyExists(QStringLiteral("\\Software")));
    EXPECT_FALSE(registry->DeleteKey());
}

} // namespace
