#include "platform/RegistryStore.h"
#include "support/EnvironmentGuard.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Passed as both uid and gid to the helper, which switches to that user before reading.
constexpr uid_t NobodyId = 65534;

const QString ParamsKey = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\5.12\\Params");

// Runs one SQL text on a registry file from outside the store, as another tool would.
QString RawQuery(const QString& AFileName, const char* ASql)
{
    // Errors are reported through EXPECT and do not stop the caller. When opening fails, the exec
    // below fails too and the result stays empty.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(AFileName).constData(), &db), SQLITE_OK);
    QString result;
    char* error = nullptr;
    // The callback stores the first column of each row, so the result is the last row's first
    // column, and "" when that value is NULL or no row comes back.
    const auto collect = [](void* AResult, int, char** AValues, char**) {
        *static_cast<QString*>(AResult) = QString::fromUtf8(AValues[0] ? AValues[0] : "");
        return 0;
    };
    EXPECT_EQ(sqlite3_exec(db, ASql, collect, &result, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return result;
}

class RegistryStoreTest : public ::testing::Test
{
protected:
    // Both roots point into separate temporary folders. The machine file's parent folders do not
    // exist yet, so the first machine write must create them.
    RegistryStoreTest()
    {
        Environment.Set("XDG_CONFIG_HOME", Config.Path());
        Environment.Set("DRAVIK_MACHINE_REGISTRY",
                        Machine.PathOf(QStringLiteral("xdg/Dravik/registry.db")));
    }

    // The path the store is expected to use for the current-user root.
    QString UserFile() const { return Config.PathOf(QStringLiteral("Dravik/registry.db")); }

    TempFolder Config;
    TempFolder Machine;
    EnvironmentGuard Environment;
};

TEST_F(RegistryStoreTest, FilesAndTheirPlaces)
{
    EXPECT_EQ(RegistryFileName(TRegistryRoot::HKEY_CURRENT_USER), UserFile());
    EXPECT_EQ(RegistryFileName(TRegistryRoot::HKEY_LOCAL_MACHINE),
              Machine.PathOf(QStringLiteral("xdg/Dravik/registry.db")));
    EXPECT_EQ(RegistryRootName(TRegistryRoot::HKEY_CURRENT_USER),
              QStringLiteral("HKEY_CURRENT_USER"));
    EXPECT_EQ(RegistryRootName(TRegistryRoot::HKEY_LOCAL_MACHINE),
              QStringLiteral("HKEY_LOCAL_MACHINE"));
    {
        EnvironmentGuard defaults;
        defaults.Unset("DRAVIK_MACHINE_REGISTRY");
        defaults.Set("XDG_CONFIG_HOME", QStringLiteral("relative/config"));
        defaults.Set("HOME", Config.Path());
        // Without the variable, the machine file falls back to a fixed path under /etc/xdg.
        EXPECT_EQ(RegistryFileName(TRegistryRoot::HKEY_LOCAL_MACHINE),
                  QStringLiteral("/etc/xdg/Dravik/registry.db"));
        // A relative XDG_CONFIG_HOME is not used. The user file falls back to HOME/.config, as the
        // XDG base directory spec requires for relative paths.
        EXPECT_EQ(RegistryFileName(TRegistryRoot::HKEY_CURRENT_USER),
                  Config.PathOf(QStringLiteral(".config/Dravik/registry.db")));
    }

    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    EXPECT_FALSE(store.KeyExists(ParamsKey));
    // The root key "\" exists even before any file does.
    EXPECT_TRUE(store.KeyExists(QStringLiteral("\\")));
    EXPECT_FALSE(store.IsReadOnly());
    EXPECT_FALSE(QFileInfo::exists(UserFile())) << "reading and probing make no file";

    // The first write creates the file, and its folder gets mode 0700.
    store.WriteInteger(ParamsKey, QStringLiteral("UpdateKind"), 3);
    ASSERT_TRUE(QFileInfo::exists(UserFile()));
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(Config.PathOf(QStringLiteral("Dravik"))).constData(), &info),
              0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The user file uses write-ahead logging, while the machine file below keeps the rollback
    // journal mode "delete".
    EXPECT_EQ(RawQuery(UserFile(), "PRAGMA journal_mode"), QStringLiteral("wal"));

    TRegistryStore machine(TRegistryRoot::HKEY_LOCAL_MACHINE);
    machine.WriteString(QStringLiteral("\\Software"), QStringLiteral("x"), QStringLiteral("y"));
    EXPECT_EQ(RawQuery(machine.FileName(), "PRAGMA journal_mode"), QStringLiteral("delete"));
    // A fresh user-root store cannot see the value just written to the machine root.
    EXPECT_FALSE(TRegistryStore(TRegistryRoot::HKEY_CURRENT_USER)
                     .ValueExists(QStringLiteral("\\Software"), QStringLiteral("x")))
        << "the two roots are separate";
}

TEST_F(RegistryStoreTest, ValuesKeepTheirTypeAndOtherReadsRaiseTheTypeError)
{
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    store.WriteInteger(ParamsKey, QStringLiteral("Int"), -123456);
    store.WriteBool(ParamsKey, QStringLiteral("Bool"), true);
    store.WriteString(ParamsKey, QStringLiteral("Str"), QStringLiteral("Путь \\\\srv\\share"));
    store.WriteExpandString(ParamsKey, QStringLiteral("Exp"), QStringLiteral("%HOME%/x"));
    store.WriteBinaryData(ParamsKey, QStringLiteral("Bin"), QByteArray("\0\1\2\xFF", 4));
    store.WriteFloat(ParamsKey, QStringLiteral("Float"), 45000.25);
    store.WriteString(ParamsKey, QStringLiteral("EmptyStr"), QString());
    store.WriteBinaryData(ParamsKey, QStringLiteral("EmptyBin"), QByteArray());

    struct Reader
    {
        const char* Name;
        std::function<QVariant(const QString&)> Read;
    };
    // The order of the readers matches the index of Expected in each case below.
    const Reader readers[] = {
        {"integer", [&](const QString& n) { return QVariant(store.ReadInteger(ParamsKey, n)); }},
        {"bool", [&](const QString& n) { return QVariant(store.ReadBool(ParamsKey, n)); }},
        {"string", [&](const QString& n) { return QVariant(store.ReadString(ParamsKey, n)); }},
        {"expand",
         [&](const QString& n) { return QVariant(store.ReadExpandString(ParamsKey, n)); }},
        {"binary", [&](const QString& n) { return QVariant(store.ReadBinaryData(ParamsKey, n)); }},
        {"float", [&](const QString& n) { return QVariant(store.ReadFloat(ParamsKey, n)); }},
    };
    struct Case
    {
        const char* Value;
        TRegDataType Type;
        // An invalid QVariant marks a read that must fail with the type error. Any other value is
        // what that reader must return.
        QVariant Expected[6]; // per reader; invalid: the type error
    };
    const QVariant typeError;
    const double floatValue = 45000.25;
    // The expected binary form of a float is the raw bytes of the double, 8 bytes here.
    const QByteArray floatBytes(reinterpret_cast<const char*>(&floatValue), sizeof(floatValue));
    // Integers and bools share rdInteger, and any nonzero integer reads as true, so -123456 gives
    // true. Floats are stored as binary, so the binary reader returns their 8 bytes. The 4-byte
    // Bin value has the wrong size for a double, so the float reader rejects it. Plain and expand
    // strings are readable by both string readers.
    const Case cases[] = {
        {"Int",
         TRegDataType::rdInteger,
         {-123456, true, typeError, typeError, typeError, typeError}},
        {"Bool", TRegDataType::rdInteger, {1, true, typeError, typeError, typeError, typeError}},
        {"Str",
         TRegDataType::rdString,
         {typeError, typeError, QStringLiteral("Путь \\\\srv\\share"),
          QStringLiteral("Путь \\\\srv\\share"), typeError, typeError}},
        {"Exp",
         TRegDataType::rdExpandString,
         {typeError, typeError, QStringLiteral("%HOME%/x"), QStringLiteral("%HOME%/x"), typeError,
          typeError}},
        {"Bin",
         TRegDataType::rdBinary,
         {typeError, typeError, typeError, typeError, QByteArray("\0\1\2\xFF", 4), typeError}},
        {"Float",
         TRegDataType::rdBinary,
         {typeError, typeError, typeError, typeError, floatBytes, 45000.25}},
        {"EmptyStr",
         TRegDataType::rdString,
         {typeError, typeError, QString(""), QString(""), typeError, typeError}},
        {"EmptyBin",
         TRegDataType::rdBinary,
         {typeError, typeError, typeError, typeError, QByteArray(""), typeError}},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.Value);
        EXPECT_EQ(store.GetDataType(ParamsKey, name), c.Type) << c.Value;
        for (std::size_t i = 0; i < std::size(readers); ++i) {
            SCOPED_TRACE(std::string(c.Value) + " read as " + readers[i].Name);
            // For an invalid expected value, the read must throw exactly the type error naming the
            // value. The loop then moves on.
            if (!c.Expected[i].isValid()) {
                EXPECT_EQ(MessageOf<ERegistryException>([&] { readers[i].Read(name); }),
                          QStringLiteral("Invalid data type for '%1'").arg(name));
                continue;
            }
            // An unexpected exception is turned into a failure here, so the remaining readers and
            // cases still run.
            try {
                EXPECT_EQ(readers[i].Read(name), c.Expected[i]);
            } catch (const ERegistryException& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
    EXPECT_EQ(
        MessageOf<ERegistryException>([&] { store.ReadString(ParamsKey, QStringLiteral("Nope")); }),
        QStringLiteral("Failed to get data for 'Nope'"));
    // A missing key gives the same message as a missing value, naming only the value.
    EXPECT_EQ(MessageOf<ERegistryException>(
                  [&] { store.ReadInteger(QStringLiteral("\\No\\Key"), QStringLiteral("x")); }),
              QStringLiteral("Failed to get data for 'x'"));
    // GetDataType reports a missing value as rdUnknown without throwing.
    EXPECT_EQ(store.GetDataType(ParamsKey, QStringLiteral("Nope")), TRegDataType::rdUnknown);

    // Rewriting a value may change its type.
    store.WriteString(ParamsKey, QStringLiteral("Int"), QStringLiteral("now text"));
    EXPECT_EQ(store.GetDataType(ParamsKey, QStringLiteral("Int")), TRegDataType::rdString);
    EXPECT_EQ(
        MessageOf<ERegistryException>([&] { store.ReadInteger(ParamsKey, QStringLiteral("Int")); }),
        QStringLiteral("Invalid data type for 'Int'"));
}

TEST_F(RegistryStoreTest, KeysAndValueNamesIgnoreLetterCaseInAnyAlphabet)
{
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    const QString key = QStringLiteral("\\Software\\Дравик\\Параметры\\Ёлка");
    store.CreateKey(key);
    store.WriteString(key, QStringLiteral("Путь"), QStringLiteral("одно"));

    // Each spelling changes the letter case of the Cyrillic names. The last one also has doubled
    // backslashes at both ends, and the second has no leading backslash, so a path is read from
    // the root either way.
    const QString spellings[] = {
        key,
        QStringLiteral("software\\ДРАВИК\\параметры\\ёЛКА"),
        QStringLiteral("\\\\SOFTWARE\\дравик\\ПАРАМЕТРЫ\\ЁЛКА\\\\"),
    };
    for (const QString& spelling : spellings) {
        SCOPED_TRACE(spelling.toStdString());
        EXPECT_TRUE(store.KeyExists(spelling));
        EXPECT_EQ(store.ReadString(spelling, QStringLiteral("ПУТЬ")), QStringLiteral("одно"));
        EXPECT_TRUE(store.ValueExists(spelling, QStringLiteral("путь")));
    }
    // The same value under another spelling is overwritten, keeping its first name.
    store.WriteString(QStringLiteral("SOFTWARE\\ДРАВИК\\ПАРАМЕТРЫ\\ЁЛКА"), QStringLiteral("ПУТЬ"),
                      QStringLiteral("другое"));
    // The write under an upper-case spelling replaced the value in place, so only one name is
    // listed, in its first spelling.
    EXPECT_EQ(store.GetValueNames(key), QStringList{QStringLiteral("Путь")});
    EXPECT_EQ(store.ReadString(key, QStringLiteral("Путь")), QStringLiteral("другое"));
    // Keys keep the spelling of their first creation.
    store.CreateKey(QStringLiteral("\\SOFTWARE\\ДРАВИК"));
    // The CreateKey above changed neither existing key's spelling.
    EXPECT_EQ(store.GetKeyNames(QStringLiteral("\\")), QStringList{QStringLiteral("Software")});
    EXPECT_EQ(store.GetKeyNames(QStringLiteral("\\software")),
              QStringList{QStringLiteral("Дравик")});
    EXPECT_FALSE(store.KeyExists(QStringLiteral("\\Software\\Дравик\\Параметры\\Елка")))
        << "Ё and Е are different letters";
}

TEST_F(RegistryStoreTest, KeyNamesValidityAndSqlInNames)
{
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    // In C++ this literal is a\\b, an empty segment between two names. Unlike doubled separators
    // at the ends, it makes the name invalid.
    EXPECT_FALSE(store.KeyExists(QStringLiteral("a\\\\b")));
    EXPECT_EQ(MessageOf<ERegistryException>([&] { store.CreateKey(QStringLiteral("a\\\\b")); }),
              QStringLiteral("Failed to create key a\\\\b: the key name is invalid"));
    // A write reports the invalid key inside a set-data message, while CreateKey reports it in a
    // create-key message.
    EXPECT_EQ(MessageOf<ERegistryException>(
                  [&] { store.WriteInteger(QStringLiteral("a\\\\b"), QStringLiteral("v"), 1); }),
              QStringLiteral("Failed to set data for 'v': the key name a\\\\b is invalid"));

    const QString hostile = QStringLiteral("x'); DROP TABLE reg_keys; --");
    // The same SQL-like text serves as key, value name and data. It must come back verbatim, and
    // the tables must survive.
    store.WriteString(QStringLiteral("\\") + hostile, hostile, hostile);
    EXPECT_EQ(store.ReadString(hostile, hostile), hostile);
    // An empty key path means the root. The root's only child is the hostile key, so the text
    // created nothing else.
    EXPECT_EQ(store.GetKeyNames(QString()), QStringList{hostile});

    store.WriteString(QString(), QStringLiteral("AtRoot"), QStringLiteral("r"));
    EXPECT_EQ(store.ReadString(QStringLiteral("\\"), QStringLiteral("atroot")),
              QStringLiteral("r"));
    // An empty value name addresses the key's default value.
    store.WriteString(QStringLiteral("K"), QString(), QStringLiteral("default value"));
    EXPECT_EQ(store.ReadString(QStringLiteral("K"), QString()), QStringLiteral("default value"));
}

TEST_F(RegistryStoreTest, ListingAndDeletingTouchOnlyTheSubtree)
{
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    // Params2, "Params x", "Params]x" and "Params[x" are siblings whose names start with Params. A
    // plain prefix or pattern match on Params would catch them, and listing and deleting Params
    // must leave them.
    const QString keys[] = {
        QStringLiteral("\\R\\Params\\Sub\\Deep"), QStringLiteral("\\R\\Params\\zeta"),
        QStringLiteral("\\R\\Params\\Alpha"),     QStringLiteral("\\R\\Params2"),
        QStringLiteral("\\R\\Params x"),          QStringLiteral("\\R\\Params]x"),
        QStringLiteral("\\R\\Params[x"),
    };
    for (const QString& key : keys)
        store.WriteInteger(key, QStringLiteral("v"), 1);
    store.WriteInteger(QStringLiteral("\\R\\Params"), QStringLiteral("second"), 2);
    store.WriteInteger(QStringLiteral("\\R\\Params"), QStringLiteral("First"), 1);
    // Rewriting "second" keeps its place in the order, so the list stays second, First.
    store.WriteInteger(QStringLiteral("\\R\\Params"), QStringLiteral("second"), 3);

    // Only direct children are listed: Sub appears but not Deep, and none of the Params-prefixed
    // siblings.
    EXPECT_EQ(
        store.GetKeyNames(QStringLiteral("\\R\\Params")),
        (QStringList{QStringLiteral("Alpha"), QStringLiteral("Sub"), QStringLiteral("zeta")}));
    EXPECT_EQ(store.GetValueNames(QStringLiteral("\\R\\Params")),
              (QStringList{QStringLiteral("second"), QStringLiteral("First")}))
        << "values in the order first written";
    EXPECT_TRUE(store.HasSubKeys(QStringLiteral("\\R\\Params")));
    EXPECT_FALSE(store.HasSubKeys(QStringLiteral("\\R\\Params2")));

    // The path is given in other letter case. Deleting removes the key, its values and everything
    // below it.
    EXPECT_TRUE(store.DeleteKey(QStringLiteral("r\\params")));
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        // Only keys below Params are expected gone. Every sibling and its value must remain.
        const bool inside = key.startsWith(QStringLiteral("\\R\\Params\\"));
        EXPECT_EQ(store.KeyExists(key), !inside);
        EXPECT_EQ(store.ValueExists(key, QStringLiteral("v")), !inside);
    }
    EXPECT_FALSE(store.KeyExists(QStringLiteral("\\R\\Params")));
    EXPECT_FALSE(store.ValueExists(QStringLiteral("\\R\\Params"), QStringLiteral("First")));
    EXPECT_TRUE(store.KeyExists(QStringLiteral("\\R")));

    EXPECT_FALSE(store.DeleteKey(QStringLiteral("\\R\\Params"))) << "already gone";
    // The root cannot be deleted, so the call returns false.
    EXPECT_FALSE(store.DeleteKey(QStringLiteral("\\"))) << "the root stays";
    // The value was written as "v" and is deleted as "V", so value names ignore case here too.
    EXPECT_TRUE(store.DeleteValue(QStringLiteral("\\R\\Params2"), QStringLiteral("V")));
    EXPECT_FALSE(store.DeleteValue(QStringLiteral("\\R\\Params2"), QStringLiteral("V")));
    EXPECT_TRUE(store.KeyExists(QStringLiteral("\\R\\Params2"))) << "the key outlives its values";
}

TEST_F(RegistryStoreTest, MoveKeyCopiesAWholeTreeOnce)
{
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    const QString oldRoot = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\5.11\\");
    const QString newRoot = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\5.12\\");
    store.WriteInteger(oldRoot + QStringLiteral("Updater"), QStringLiteral("UpdateKind"), 4);
    store.WriteString(oldRoot + QStringLiteral("Updater"), QStringLiteral("Path"),
                      QStringLiteral("/mnt/share"));
    store.WriteBinaryData(oldRoot + QStringLiteral("Updater\\Deep\\Deeper"), QStringLiteral("B"),
                          QByteArray("\0x", 2));
    store.WriteExpandString(oldRoot, QStringLiteral("AtTop"), QStringLiteral("%X%"));
    store.CreateKey(oldRoot + QStringLiteral("EmptyKey"));

    // The target does not exist, so the whole tree is copied. Because the last argument is false,
    // the source stays.
    ASSERT_TRUE(store.MoveKey(oldRoot, newRoot, false));

    // Both trees must match. Names are read in other case, and the empty key and the value order
    // are kept.
    for (const QString& root : {oldRoot, newRoot}) {
        SCOPED_TRACE(root.toStdString());
        EXPECT_EQ(store.ReadInteger(root + QStringLiteral("updater"), QStringLiteral("updatekind")),
                  4);
        EXPECT_EQ(store.ReadString(root + QStringLiteral("Updater"), QStringLiteral("Path")),
                  QStringLiteral("/mnt/share"));
        EXPECT_EQ(store.ReadBinaryData(root + QStringLiteral("Updater\\Deep\\Deeper"),
                                       QStringLiteral("B")),
                  QByteArray("\0x", 2));
        EXPECT_EQ(store.GetDataType(root, QStringLiteral("AtTop")), TRegDataType::rdExpandString);
        EXPECT_EQ(store.GetKeyNames(root),
                  (QStringList{QStringLiteral("EmptyKey"), QStringLiteral("Updater")}));
        EXPECT_EQ(store.GetValueNames(root + QStringLiteral("Updater")),
                  (QStringList{QStringLiteral("UpdateKind"), QStringLiteral("Path")}));
    }
    EXPECT_EQ(store.GetKeyNames(QStringLiteral("\\Software\\Dravik\\ClientUpdater")),
              (QStringList{QStringLiteral("5.11"), QStringLiteral("5.12")}));

    // Once the new key exists nothing is copied again, even when the old one holds other values.
    store.WriteInteger(oldRoot + QStringLiteral("Updater"), QStringLiteral("UpdateKind"), 1);
    // The target already exists, so nothing is copied and the call returns false. The target keeps
    // 4, not the source's new 1.
    EXPECT_FALSE(store.MoveKey(oldRoot, newRoot, false));
    EXPECT_EQ(store.ReadInteger(newRoot + QStringLiteral("Updater"), QStringLiteral("UpdateKind")),
              4);
    // A missing source returns false and does not create the target.
    EXPECT_FALSE(store.MoveKey(QStringLiteral("\\Software\\Missing"),
                               QStringLiteral("\\Software\\Other"), false));
    EXPECT_FALSE(store.KeyExists(QStringLiteral("\\Software\\Other")));

    // Moving deletes the source; a new parent path is made.
    ASSERT_TRUE(store.MoveKey(oldRoot, QStringLiteral("\\Archive\\Old 5.11"), true));
    EXPECT_FALSE(store.KeyExists(oldRoot));
    EXPECT_EQ(store.GetKeyNames(QStringLiteral("\\Archive")),
              QStringList{QStringLiteral("Old 5.11")});
    EXPECT_EQ(store.ReadInteger(QStringLiteral("\\Archive\\Old 5.11\\Updater"),
                                QStringLiteral("UpdateKind")),
              1);

    // The target lies inside the source, so the copy is refused. The message quotes both paths as
    // given, with the trailing backslash.
    EXPECT_EQ(MessageOf<ERegistryException>([&] {
                  store.MoveKey(newRoot, newRoot + QStringLiteral("Updater\\Copy"), false);
              }),
              QStringLiteral("Cannot copy the key %1 into %2, which lies in it")
                  .arg(newRoot, newRoot + QStringLiteral("Updater\\Copy")));
}

TEST_F(RegistryStoreTest, AFailureInTheMiddleOfACopyLeavesNothingBehind)
{
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    const QString source = QStringLiteral("\\Software\\Dravik\\ClientUpdater\\5.11");
    store.WriteInteger(source + QStringLiteral("\\Updater"), QStringLiteral("A"), 1);
    store.WriteInteger(source + QStringLiteral("\\Updater"), QStringLiteral("Poison"), 2);
    store.WriteInteger(source + QStringLiteral("\\Updater"), QStringLiteral("Z"), 3);
    // Another program's rule makes the second value's copy fail, after keys and one value are in.
    RawQuery(UserFile(), "CREATE TRIGGER poison BEFORE INSERT ON reg_values "
                         "WHEN NEW.name = 'Poison' AND NEW.key LIKE '%5.12%' "
                         "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");

    const QString target = QStringLiteral("\\Software\\Dravik\\New\\5.12");
    const QString message =
        MessageOf<ERegistryException>([&] { store.MoveKey(source, target, true); });
    EXPECT_TRUE(message.contains(QStringLiteral("injected failure"))) << message.toStdString();

    // The target, its new parent New and any copied value are all gone, so the parent creation and
    // every insert must be undone together.
    EXPECT_FALSE(store.KeyExists(target));
    EXPECT_FALSE(store.KeyExists(QStringLiteral("\\Software\\Dravik\\New")))
        << "not even the parent made for the copy";
    // The count uses LIKE, which ignores case, so it also catches rows under "New".
    EXPECT_EQ(RawQuery(UserFile(), "SELECT count(*) FROM reg_values WHERE key LIKE '%new%'"),
              QStringLiteral("0"));
    EXPECT_EQ(store.GetValueNames(source + QStringLiteral("\\Updater")),
              (QStringList{QStringLiteral("A"), QStringLiteral("Poison"), QStringLiteral("Z")}))
        << "the source is untouched";

    // The store is still usable after the rollback.
    store.WriteInteger(target, QStringLiteral("After"), 1);
    EXPECT_EQ(store.ReadInteger(target, QStringLiteral("After")), 1);
}

TEST_F(RegistryStoreTest, ConcurrentProcessesWriteWithoutLosingValues)
{
    constexpr int Count = 150;
    // Each helper writes Count integer values named with its own prefix (P0_, P1_ and P2_) into
    // the same key.
    QProcess writers[3];
    for (int i = 0; i < 3; ++i)
        writers[i].start(QStringLiteral(PLATFORM_HELPER),
                         {QStringLiteral("regwrite"), ParamsKey, QStringLiteral("P%1_").arg(i),
                          QString::number(Count)});
    // This process writes to the same key meanwhile.
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    for (int n = 0; n < Count; ++n)
        store.WriteInteger(ParamsKey, QStringLiteral("Own_%1").arg(n), n);

    for (QProcess& writer : writers) {
        ASSERT_TRUE(writer.waitForFinished(120000));
        EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    }
    // With Count 150, three helpers and this process give 4 × 150 = 600 distinct names, so no
    // write was lost.
    EXPECT_EQ(store.GetValueNames(ParamsKey).size(), 4 * Count);
    // Each helper's last value, read in lower case, must hold Count - 1 = 149.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store.ReadInteger(ParamsKey, QStringLiteral("p%1_%2").arg(i).arg(Count - 1)),
                  Count - 1);
}

TEST_F(RegistryStoreTest, AMachineRegistryThatCannotBeWrittenIsReadOnly)
{
    {
        // The store is created and destroyed here, so the file exists and is closed before its
        // modes are changed.
        TRegistryStore machine(TRegistryRoot::HKEY_LOCAL_MACHINE);
        machine.WriteString(QStringLiteral("\\Software\\Dravik"), QStringLiteral("Server"),
                            QStringLiteral("app.local"));
        EXPECT_FALSE(machine.IsReadOnly());
    }
    const QString file = RegistryFileName(TRegistryRoot::HKEY_LOCAL_MACHINE);

    // Root bypasses permission bits, so a read-only file can only be shown by reading as another
    // user.
    if (::geteuid() == 0) {
        // Root writes everything, so the reader is another user: the helper drops to nobody.
        for (const QString& path : {Machine.Path(), Machine.PathOf(QStringLiteral("xdg")),
                                    Machine.PathOf(QStringLiteral("xdg/Dravik"))})
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        // A copy of the helper where nobody may run it.
        const QString helper = Machine.PathOf(QStringLiteral("bin/platform_helper"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(helper).path()));
        // The helper is copied into a folder made 0755 so that nobody can execute it.
        ASSERT_TRUE(QFile::copy(QStringLiteral(PLATFORM_HELPER), helper));
        ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(helper).path()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(helper).constData(), 0755), 0);
        QProcess reader;
        reader.start(helper, {QStringLiteral("as-user"), QString::number(NobodyId),
                              QString::number(NobodyId), QStringLiteral("machine-read"),
                              QStringLiteral("\\software\\dravik"), QStringLiteral("server")});
        ASSERT_TRUE(reader.waitForFinished(60000));
        EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
        // The helper prints the value read, then "read-only" for IsReadOnly, then the message of
        // its failed write.
        EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()),
                  QStringLiteral("app.local\nread-only\n"
                                 "Failed to set data for 'Written': The registry file \"%1\" is "
                                 "read-only\n")
                      .arg(file));
    } else {
        // The file and its folder are both made unwritable, so the store cannot write to the file
        // or create anything beside it.
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(file).path()).constData(), 0555), 0);
        // Reading still works, with key and value names in other case.
        TRegistryStore machine(TRegistryRoot::HKEY_LOCAL_MACHINE);
        EXPECT_EQ(
            machine.ReadString(QStringLiteral("\\software\\dravik"), QStringLiteral("server")),
            QStringLiteral("app.local"));
        EXPECT_TRUE(machine.IsReadOnly());
        EXPECT_EQ(MessageOf<ERegistryException>([&] {
                      machine.WriteString(QStringLiteral("\\Software"), QStringLiteral("Written"),
                                          QStringLiteral("x"));
                  }),
                  QStringLiteral("Failed to set data for 'Written': The registry file \"%1\" is "
                                 "read-only")
                      .arg(file));
        ::chmod(QFile::encodeName(QFileInfo(file).path()).constData(), 0755);
    }
}

// The outside tool sets the format version to 7 after the file was written at the store's own
// format.
TEST_F(RegistryStoreTest, AFileOfANewerFormatIsRefused)
{
    TRegistryStore(TRegistryRoot::HKEY_CURRENT_USER)
        .WriteInteger(QStringLiteral("K"), QStringLiteral("v"), 1);
    RawQuery(UserFile(), "PRAGMA user_version = 7");
    // Constructing the store does not throw. The unknown format is reported by the first access to
    // the file.
    TRegistryStore store(TRegistryRoot::HKEY_CURRENT_USER);
    EXPECT_EQ(MessageOf<ERegistryException>([&] { store.KeyExists(QStringLiteral("K")); }),
              QStringLiteral("The registry file \"%1\" has format 7, which this program does not "
                             "know")
                  .arg(UserFile()));
}

} // namespace

// The user's file is the owner's alone, in a folder that is the owner's alone, also when the
// folder or the file were there before with wider permissions.
TEST_F(RegistryStoreTest, TheUserFileIsPrivateWhoeverMadeTheFolder)
{
    // Stat failure is reported through EXPECT, and the lambda returns only the permission bits.
    const auto modeOf = [](const QString& APath) {
        struct stat info
        {};
        EXPECT_EQ(::stat(QFile::encodeName(APath).constData(), &info), 0) << APath.toStdString();
        return unsigned(info.st_mode & 0777);
    };
    // The folder is created here by the test, not by the store.
    const QString folder = Config.MakeFolder(QStringLiteral("Dravik"));
    // First the folder alone is widened to 0755. In the second pass, the file left by the first
    // pass is also widened to 0644.
    for (const bool fileExists : {false, true}) {
        SCOPED_TRACE(fileExists);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        if (fileExists) {
            ASSERT_EQ(::chmod(QFile::encodeName(UserFile()).constData(), 0644), 0);
        }
        // A single write must bring the folder back to 0700 and the file back to 0600.
        TRegistryStore(TRegistryRoot::HKEY_CURRENT_USER)
            .WriteInteger(ParamsKey, QStringLiteral("UpdateKind"), 3);
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(UserFile()), 0600u);
    }
}
