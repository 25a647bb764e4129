/*
 * Checks InitRegistryRoot. It appends the client program's major.minor version, then the prefix
 * and registry name, to RegRoot, and sets Prefix, RegName and LogSuffix. When the new key is
 * missing, it copies the key of an older minor version; in read-only mode it only points RegRoot
 * at the key it would use. The fixture sends XDG_CONFIG_HOME to a temporary folder, so the user
 * registry file lives there. It also clears the switches and puts back the saved globals when it
 * is destroyed.
 */
#include "runtime/RegistryRoot.h"
#include "platform/RegistryStore.h"
#include "runtime/AppGlobals.h"
#include "runtime/CommandLine.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"
#include "support/UserRegistry.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>

namespace {

// The unversioned root; each derived root is this text plus a version and name suffix, ending in a
// backslash.
const QString Root = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\");

// Client programs stamped with these versions by the build.
const QString Client5_0 = QStringLiteral(CLIENT_SAMPLE_5_0_1_2);
// Paths of sample programs built with the stated file versions; only their major and minor numbers
// reach the root.
const QString Client5_1 = QStringLiteral(CLIENT_SAMPLE_5_1_0_0);
const QString Client5_7 = QStringLiteral(CLIENT_SAMPLE_5_7_0_0);
const QString Client5_12 = QStringLiteral(CLIENT_SAMPLE_5_12_3_4);

class RegistryRootTest : public ::testing::Test
{
protected:
    RegistryRootTest()
    {
        // The user registry lives below the config home, so this keeps every write inside the
        // temporary folder.
        Environment.Set("XDG_CONFIG_HOME", Config.PathOf(QStringLiteral("user")));
        // Starts without any switches left over from the test runner.
        ParseCommandLine(QStringList());
    }
    ~RegistryRootTest() override
    {
        ParseCommandLine(FSavedSwitches);
        RegRoot = FSavedRegRoot;
        Prefix = FSavedPrefix;
        RegName = FSavedRegName;
        LogSuffix = FSavedLogSuffix;
    }

    // Runs InitRegistryRoot from the unversioned root with the given switches.
    static void InitFor(const QString& AClientExe, const QStringList& ASwitches = {})
    {
        // Each call starts from the bare Root, since every expected RegRoot is Root with a suffix
        // appended.
        RegRoot = Root;
        ParseCommandLine(ASwitches);
        InitRegistryRoot(AClientExe);
    }

    static bool UserRegistryExists()
    {
        // The user registry file appears only once something is written, so its absence shows that
        // nothing was written.
        return QFileInfo::exists(RegistryFileName(TRegistryRoot::HKEY_CURRENT_USER));
    }

    TempFolder Config;
    EnvironmentGuard Environment;
    TRegistryStore& Store() { return Registry.Get(); }
    TUserRegistry Registry;

private:
    QStringList FSavedSwitches = GetSwitchList();
    QString FSavedRegRoot = RegRoot;
    QString FSavedPrefix = Prefix;
    QString FSavedRegName = RegName;
    QString FSavedLogSuffix = LogSuffix;
};

TEST_F(RegistryRootTest, TheRootNamesTheClientsMajorAndMinorVersion)
{
    struct TCase
    {
        const char* Name;
        QString ClientExe;
        QStringList Switches;
        QString RegRoot;
        QString Prefix;
        QString RegName;
    };
    const TCase cases[] = {
        {"5.12.3.4", Client5_12, {}, Root + QStringLiteral("5.12\\"), {}, {}},
        {"5.0.1.2", Client5_0, {}, Root + QStringLiteral("5.0\\"), {}, {}},
        {"prefix and name",
         Client5_12,
         {QStringLiteral("/PREFIX:A"), QStringLiteral("/REGNAME:B")},
         Root + QStringLiteral("5.12_A_B\\"),
         QStringLiteral("A"),
         QStringLiteral("A_B")},
        {"switches in lower case",
         Client5_12,
         {QStringLiteral("/regname:B"), QStringLiteral("/prefix:A")},
         Root + QStringLiteral("5.12_A_B\\"),
         QStringLiteral("A"),
         QStringLiteral("A_B")},
        {"prefix alone",
         Client5_12,
         {QStringLiteral("/PREFIX:A")},
         Root + QStringLiteral("5.12_A\\"),
         QStringLiteral("A"),
         QStringLiteral("A")},
        {"name alone",
         Client5_12,
         {QStringLiteral("/REGNAME:B")},
         Root + QStringLiteral("5.12_B\\"),
         {},
         QStringLiteral("B")},
        {"bare prefix",
         Client5_12,
         {QStringLiteral("/PREFIX")},
         Root + QStringLiteral("5.12\\"),
         {},
         {}},
        {"the name keeps a backslash",
         Client5_12,
         {QStringLiteral("/PREFIX:a\\b")},
         Root + QStringLiteral("5.12_a\\b\\"),
         QStringLiteral("a\\b"),
         QStringLiteral("a\\b")},
        {"a path with doubled separators",
         QString(Client5_12).replace(QLatin1Char('/'), QStringLiteral("//")),
         {},
         Root + QStringLiteral("5.12\\"),
         {},
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        InitFor(c.ClientExe, c.Switches);
        EXPECT_EQ(RegRoot, c.RegRoot);
        EXPECT_EQ(Prefix, c.Prefix);
        EXPECT_EQ(RegName, c.RegName);
        EXPECT_EQ(LogSuffix, c.Prefix);
    }
    // No case had an older key, so nothing was copied and the registry file was never made.
    EXPECT_FALSE(UserRegistryExists()) << "without an older key nothing is made";
}

TEST_F(RegistryRootTest, WithoutVersionInformationTheRootIsUnversioned)
{
    const QString text = Config.WriteFile(QStringLiteral("client/MainController.exe"), "text");
    struct TCase
    {
        const char* Name;
        QString ClientExe;
        QStringList Switches;
        QString RegRoot;
    };
    // Without a readable version the root stays Root, but the names are still appended, as
    // "_A_B\".
    const TCase cases[] = {
        {"a file without a version block", text, {}, Root},
        {"a missing file", Config.PathOf(QStringLiteral("client/none.exe")), {}, Root},
        {"prefix and name",
         text,
         {QStringLiteral("/PREFIX:A"), QStringLiteral("/REGNAME:B")},
         Root + QStringLiteral("_A_B\\")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        InitFor(c.ClientExe, c.Switches);
        EXPECT_EQ(RegRoot, c.RegRoot);
        // The settings key below the root is a valid key.
        Store().WriteInteger(RegRoot + QStringLiteral("Updater"), QStringLiteral("UpdateKind"), 1);
        EXPECT_TRUE(Store().KeyExists(RegRoot + QStringLiteral("Updater")));
    }
}

TEST_F(RegistryRootTest, AnOlderMinorVersionsKeyIsCopiedOnce)
{
    struct TCase
    {
        const char* Name;
        QString ClientExe;
        QStringList Switches;
        QStringList Existing; // keys below Root holding a value "From" = their own name
        QString Key;          // the new root below Root
        QString CopiedFrom;   // empty when nothing is copied
    };
    const QStringList prefixAndName = {QStringLiteral("/PREFIX:A"), QStringLiteral("/REGNAME:B")};
    // From minor version m, the search looks at m-1 and then m-2 of the same major version with
    // the same name suffix, and copies the first that exists; minor 0 looks for nothing, and minor
    // 1 looks only at 0. For 5.7: 5.6 if present, otherwise 5.5, and 5.4 is never looked at. An
    // existing new key is kept as it is, and "5.11" is skipped because its suffix is not "_A_B".
    const TCase cases[] = {
        {"5.0 looks for no older key",
         Client5_0,
         {},
         {QStringLiteral("4.9")},
         QStringLiteral("5.0"),
         {}},
        {"5.1 takes 5.0",
         Client5_1,
         {},
         {QStringLiteral("5.0")},
         QStringLiteral("5.1"),
         QStringLiteral("5.0")},
        {"5.1 looks at 5.0 only",
         Client5_1,
         {},
         {QStringLiteral("4.9"), QStringLiteral("4.0")},
         QStringLiteral("5.1"),
         {}},
        {"5.7 takes 5.6 first",
         Client5_7,
         {},
         {QStringLiteral("5.6"), QStringLiteral("5.5")},
         QStringLiteral("5.7"),
         QStringLiteral("5.6")},
        {"5.7 takes 5.5 without 5.6",
         Client5_7,
         {},
         {QStringLiteral("5.5")},
         QStringLiteral("5.7"),
         QStringLiteral("5.5")},
        {"5.7 looks no further than 5.5",
         Client5_7,
         {},
         {QStringLiteral("5.4")},
         QStringLiteral("5.7"),
         {}},
        {"an existing key is kept",
         Client5_7,
         {},
         {QStringLiteral("5.7"), QStringLiteral("5.6")},
         QStringLiteral("5.7"),
         QStringLiteral("5.7")},
        {"the same registry name",
         Client5_12,
         prefixAndName,
         {QStringLiteral("5.11"), QStringLiteral("5.10_A_B")},
         QStringLiteral("5.12_A_B"),
         QStringLiteral("5.10_A_B")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Deleting the whole tree between cases keeps keys from one case out of the next.
        Store().DeleteKey(QStringLiteral("\\Software"));
        for (const QString& key : c.Existing) {
            Store().WriteString(Root + key, QStringLiteral("From"), key);
            // A value two levels down shows the copy takes the whole subtree.
            Store().WriteInteger(Root + key + QStringLiteral("\\Updater\\Deep"),
                                 QStringLiteral("UpdateKind"), 4);
        }
        InitFor(c.ClientExe, c.Switches);
        const QString newKey = Root + c.Key;
        EXPECT_EQ(RegRoot, newKey + QLatin1Char('\\'));
        if (c.CopiedFrom.isEmpty()) {
            // Without a source, the new key is not even created.
            EXPECT_FALSE(Store().KeyExists(newKey));
        } else {
            EXPECT_EQ(Store().ReadString(newKey, QStringLiteral("From")), c.CopiedFrom);
            EXPECT_EQ(Store().ReadInteger(newKey + QStringLiteral("\\Updater\\Deep"),
                                          QStringLiteral("UpdateKind")),
                      4);
        }
        for (const QString& key : c.Existing)
            EXPECT_EQ(Store().ReadString(Root + key, QStringLiteral("From")), key)
                << "the older key stays as it was";
        // The only key added is the copy, and only when the new key did not exist before.
        EXPECT_EQ(Store().GetKeyNames(Root).size(),
                  c.Existing.size() +
                      (c.CopiedFrom.isEmpty() || c.Existing.contains(c.Key) ? 0 : 1));
    }

    // Read-only (a dry run): nothing is copied, the root names the key the copy would take.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("read-only: ") + c.Name);
        Store().DeleteKey(QStringLiteral("\\Software"));
        for (const QString& key : c.Existing)
            Store().WriteString(Root + key, QStringLiteral("From"), key);
        const QStringList keysBefore = Store().GetKeyNames(Root);
        // The read-only pass expects RegRoot to name the source key when one exists, and the new
        // key otherwise, with the set of keys unchanged.
        RegRoot = Root;
        ParseCommandLine(c.Switches);
        // The second argument asks for read-only mode.
        InitRegistryRoot(c.ClientExe, true);
        EXPECT_EQ(RegRoot,
                  Root + (c.CopiedFrom.isEmpty() ? c.Key : c.CopiedFrom) + QLatin1Char('\\'));
        EXPECT_EQ(Store().GetKeyNames(Root), keysBefore);
    }
}

} // namespace
