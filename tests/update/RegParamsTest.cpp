/*
 * Tests of TParams, a parameter set kept in the user registry, each run against a temporary
 * registry file that the fixture's environment places under its own folder. Load fills the set
 * through SetDefaults, then takes stored values whose name and type match, ignoring letter case in
 * names. SetValue writes a changed value at once and then calls that parameter's listeners in the
 * order they were added. Reset puts the defaults back as changes but writes nothing. The last test
 * checks that several processes writing the same key at once lose nothing.
 */
#include "update/RegParams.h"
#include "NumberedParams.h"
#include "runtime/AppGlobals.h"
#include "support/ExceptionMessage.h"
#include "support/TempFolder.h"
#include "support/TestEnvironment.h"
#include "support/UserRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <optional>

namespace {

// The fixture's registry root plus the default section "Params"; the tests read the store here
// directly to see exactly what the set wrote.
const QString ParamsKey = QStringLiteral("\\Software\\Dravik\\Test\\Params");

// Three parameters of the three types; SetDefaults can be made to fail half-way.
class TSampleParams final : public TParams
{
public:
    // Makes SetDefaults throw after Count is set but before Enabled and Name, so Reset's recovery
    // from a half-done default pass can be checked.
    bool FailInDefaults = false;
    // The default of Count, changed between loads to tell a default from a stored value.
    int DefaultCount = 5;

protected:
    // Count comes first so that a failure leaves exactly one default set.
    void SetDefaults() override
    {
        SetValue(QStringLiteral("Count"), DefaultCount);
        if (FailInDefaults)
            throw Exception(QStringLiteral("defaults failed"));
        SetValue(QStringLiteral("Enabled"), true);
        SetValue(QStringLiteral("Name"), QStringLiteral("x"));
    }
};

class RegParamsTest : public ::testing::Test
{
protected:
    static bool UserRegistryExists()
    {
        // The user registry is a file that is made only on the first write, so its absence proves
        // nothing was written.
        return QFileInfo::exists(RegistryFileName(TRegistryRoot::HKEY_CURRENT_USER));
    }

    // Counts its calls; Log, when given, records the order of calls of several listeners.
    static TClientParamsListener Counter(int& ACalls, QStringList* ALog = nullptr,
                                         const QString& AName = QString())
    {
        // ACalls is captured by reference, so the counter must outlive every call; removeListener
        // is handed the same shared pointer that addListener was given.
        return std::make_shared<const std::function<void()>>([&ACalls, ALog, AName] {
            ++ACalls;
            if (ALog)
                ALog->append(AName);
        });
    }

    // Declared before Environment, whose initializer takes a path from it.
    TempFolder Config;
    TTestEnvironment Environment{Config.PathOf(QStringLiteral("user")),
                                 QStringLiteral("\\Software\\Dravik\\Test\\")};
    TRegistryStore& Store() { return Registry.Get(); }
    TUserRegistry Registry;
};

TEST_F(RegParamsTest, LoadGivesTheDefaultsAndWritesNothing)
{
    TSampleParams params;
    // With no section set, the set uses "Params", so ParamsKey is where its values land.
    EXPECT_EQ(params.CurrentSection(), QStringLiteral("Params"));
    params.Load();
    EXPECT_EQ(params.GetValue(QStringLiteral("Count")), QVariant(5));
    EXPECT_EQ(params.GetValue(QStringLiteral("Enabled")), QVariant(true));
    EXPECT_EQ(params.GetValue(QStringLiteral("Name")), QVariant(QStringLiteral("x")));
    EXPECT_EQ(params.Mode(), mdNormal);
    EXPECT_FALSE(UserRegistryExists());
}

TEST_F(RegParamsTest, LoadTakesStoredValuesByTypeAndName)
{
    // The names differ in letter case from the parameters' names, so the match ignores case.
    Store().WriteInteger(ParamsKey, QStringLiteral("count"), 12);
    Store().WriteBool(ParamsKey, QStringLiteral("ENABLED"), false);
    // An expand string is still read into the text parameter.
    Store().WriteExpandString(ParamsKey, QStringLiteral("Name"), QStringLiteral("Имя"));
    // A stored name with no default does not become a parameter, as the check below shows.
    Store().WriteString(ParamsKey, QStringLiteral("Unknown"), QStringLiteral("ignored"));

    TSampleParams params;
    int calls = 0;
    params.Load();
    // Added after the first Load, so only the second Load can reach it.
    params.addListener(QStringLiteral("Count"), Counter(calls));
    Store().WriteInteger(ParamsKey, QStringLiteral("Count"), 13);
    params.Load();
    EXPECT_EQ(params.GetValue(QStringLiteral("Count")), QVariant(13));
    EXPECT_EQ(params.GetValue(QStringLiteral("Enabled")), QVariant(false));
    EXPECT_EQ(params.GetValue(QStringLiteral("Name")), QVariant(QStringLiteral("Имя")));
    // Reset put 5 back (a change, so the listener heard of it), reading 13 told nobody.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(MessageOf([&] { params.GetValue(QStringLiteral("Unknown")); }),
              QStringLiteral("Параметр Unknown не найден"));

    // The parameter's type is fixed as integer, so text stored under its name makes Load fail
    // instead of converting it.
    Store().WriteString(ParamsKey, QStringLiteral("Count"), QStringLiteral("14"));
    EXPECT_EQ(MessageOf([&] { params.Load(); }), QStringLiteral("Invalid data type for 'Count'"));
}

TEST_F(RegParamsTest, AChangeIsWrittenAtOnceAndAnEqualValueIsNot)
{
    TSampleParams params;
    params.Load();
    int calls = 0;
    params.addListener(QStringLiteral("Name"), Counter(calls));

    // The same value as the one held: no write (the registry file is not even made) and no
    // listener call.
    params.SetValue(QStringLiteral("Name"), QStringLiteral("x"));
    EXPECT_FALSE(UserRegistryExists()) << "an equal value writes nothing";
    EXPECT_EQ(calls, 0);

    // The lowercase name finds the parameter; the value is stored under the parameter's own
    // spelling, "Name".
    params.SetValue(QStringLiteral("name"), QStringLiteral("y"));
    EXPECT_EQ(Store().ReadString(ParamsKey, QStringLiteral("Name")), QStringLiteral("y"));
    // The defaults of Count and Enabled were never written; only a change reaches the store.
    EXPECT_EQ(Store().GetValueNames(ParamsKey), QStringList{QStringLiteral("Name")})
        << "only the changed value";
    EXPECT_EQ(calls, 1);

    // Behind the set's back the value goes; setting the same value again does not bring it back.
    Store().DeleteValue(ParamsKey, QStringLiteral("Name"));
    // The new value is compared with the set's own copy, not the store, so the deleted value stays
    // gone.
    params.SetValue(QStringLiteral("Name"), QStringLiteral("y"));
    EXPECT_FALSE(Store().ValueExists(ParamsKey, QStringLiteral("Name")));
    EXPECT_EQ(calls, 1);
    params.SetValue(QStringLiteral("Name"), QStringLiteral("Y")) /* letter case counts */;
    EXPECT_EQ(Store().ReadString(ParamsKey, QStringLiteral("Name")), QStringLiteral("Y"));

    params.SetValue(QStringLiteral("Count"), 6);
    params.SetValue(QStringLiteral("Enabled"), false);
    EXPECT_EQ(Store().GetDataType(ParamsKey, QStringLiteral("Count")), TRegDataType::rdInteger);
    EXPECT_EQ(Store().ReadInteger(ParamsKey, QStringLiteral("Count")), 6);
    // A Boolean parameter is stored as an integer, 0 or 1.
    EXPECT_EQ(Store().GetDataType(ParamsKey, QStringLiteral("Enabled")), TRegDataType::rdInteger);
    EXPECT_EQ(Store().ReadInteger(ParamsKey, QStringLiteral("Enabled")), 0);
}

TEST_F(RegParamsTest, TheFirstValueFixesTheType)
{
    struct TCase
    {
        const char* Name;
        QVariant Value;
        QVariant Kept; // the value as the set keeps it; null when the value is refused
        QString Error; // the refusal
        // rdUnknown is left in the cases that are refused, where the store is not checked.
        TRegDataType Stored = TRegDataType::rdUnknown;
    };
    const QString invalid = QStringLiteral("Неверный тип параметра");
    const QString int64 = QStringLiteral("Параметр int64 пока не обрабатывается");
    const auto integer = TRegDataType::rdInteger;
    // Integers up to 32 bits, text and Boolean are accepted; 64-bit integers get their own
    // refusal, and every other type gets the general one.
    const TCase cases[] = {
        {"signed 8-bit", QVariant::fromValue<qint8>(-8), QVariant(-8), {}, integer},
        {"unsigned 8-bit", QVariant::fromValue<quint8>(200), QVariant(200), {}, integer},
        {"signed 16-bit", QVariant::fromValue<qint16>(-300), QVariant(-300), {}, integer},
        {"unsigned 16-bit", QVariant::fromValue<quint16>(60000), QVariant(60000), {}, integer},
        {"signed 32-bit", QVariant(-70000), QVariant(-70000), {}, integer},
        {"unsigned 32-bit", QVariant(70000u), QVariant(70000), {}, integer},
        {"text",
         QVariant(QStringLiteral("t")),
         QVariant(QStringLiteral("t")),
         {},
         TRegDataType::rdString},
        {"Boolean", QVariant(true), QVariant(true), {}, integer},
        {"signed 64-bit", QVariant(qint64(1)), {}, int64},
        {"unsigned 64-bit", QVariant(quint64(1)), {}, int64},
        {"floating point", QVariant(1.5), {}, invalid},
        {"bytes", QVariant(QByteArray("b")), {}, invalid},
        {"null", QVariant(), {}, invalid},
        {"list", QVariant(QStringList{QStringLiteral("a")}), {}, invalid},
    };
    TSampleParams params;
    params.Load();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString name = QString::fromLatin1(c.Name);
        // An empty Error marks a case that is accepted.
        if (c.Error.isEmpty()) {
            params.SetValue(name, c.Value);
            EXPECT_EQ(params.GetValue(name), c.Kept);
            EXPECT_EQ(Store().GetDataType(ParamsKey, name), c.Stored);
        } else {
            EXPECT_EQ(MessageOf([&] { params.SetValue(name, c.Value); }), c.Error);
            // A refused first value does not create the parameter.
            EXPECT_EQ(MessageOf([&] { params.GetValue(name); }),
                      QStringLiteral("Параметр %1 не найден").arg(name));
        }
    }
    EXPECT_EQ(Store().ReadInteger(ParamsKey, QStringLiteral("Boolean")), 1);
    EXPECT_EQ(Store().ReadString(ParamsKey, QStringLiteral("text")), QStringLiteral("t"));

    // Later values are converted to the parameter's type.
    params.SetValue(QStringLiteral("Count"), QStringLiteral("12"));
    EXPECT_EQ(params.GetValue(QStringLiteral("Count")), QVariant(12));
    params.SetValue(QStringLiteral("Name"), 7);
    EXPECT_EQ(params.GetValue(QStringLiteral("Name")), QVariant(QStringLiteral("7")));
    EXPECT_EQ(Store().GetDataType(ParamsKey, QStringLiteral("Name")), TRegDataType::rdString);
    EXPECT_EQ(MessageOf([&] { params.SetValue(QStringLiteral("Count"), QStringLiteral("abc")); }),
              QStringLiteral("'abc' is not a valid integer value"));
    // A failed conversion leaves the held value as it was.
    EXPECT_EQ(params.GetValue(QStringLiteral("Count")), QVariant(12));
}

TEST_F(RegParamsTest, ListenersAreCalledInOrderOnceEach)
{
    TSampleParams params;
    params.Load();
    int firstCalls = 0;
    int secondCalls = 0;
    QStringList log;
    const TClientParamsListener first = Counter(firstCalls, &log, QStringLiteral("first"));
    const TClientParamsListener second = Counter(secondCalls, &log, QStringLiteral("second"));
    params.addListener(QStringLiteral("count"), first);
    params.addListener(QStringLiteral("Count"), second);
    // The same listener added a second time under another spelling of the name is called only
    // once, and in the place of its first addition.
    params.addListener(QStringLiteral("COUNT"), first);

    params.SetValue(QStringLiteral("Count"), 6);
    EXPECT_EQ(log, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    params.SetValue(QStringLiteral("Enabled"), false);
    EXPECT_EQ(log.size(), 2) << "other parameters' changes are not reported";

    // One removal is enough to take out the listener that was added twice.
    params.removeListener(QStringLiteral("Count"), first);
    params.SetValue(QStringLiteral("Count"), 7);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 2);

    // A parameter without listeners ignores a removal, while an unknown name throws for both
    // adding and removing.
    params.removeListener(QStringLiteral("Name"), first) /* no listener list: nothing */;
    EXPECT_EQ(MessageOf([&] { params.addListener(QStringLiteral("None"), first); }),
              QStringLiteral("Параметр None не найден"));
    EXPECT_EQ(MessageOf([&] { params.removeListener(QStringLiteral("None"), first); }),
              QStringLiteral("Параметр None не найден"));

    // Reset puts the default back as a change; an unchanged default calls nobody.
    params.Reset();
    // Count goes from 7 back to the default 5, so the remaining listener hears of it.
    EXPECT_EQ(secondCalls, 3);
    EXPECT_EQ(params.GetValue(QStringLiteral("Count")), QVariant(5));
    params.Reset();
    EXPECT_EQ(secondCalls, 3);
    EXPECT_EQ(Store().ReadInteger(ParamsKey, QStringLiteral("Count")), 7) << "Reset writes nothing";
}

TEST_F(RegParamsTest, ResetRestoresTheModeWhenTheDefaultsFail)
{
    TSampleParams params;
    params.Load();
    // Count is set to 9 before the throw, and SetValue calls made during Reset do not write.
    params.FailInDefaults = true;
    params.DefaultCount = 9;
    EXPECT_EQ(MessageOf([&] { params.Reset(); }), QStringLiteral("defaults failed"));
    EXPECT_EQ(params.Mode(), mdNormal);
    EXPECT_FALSE(UserRegistryExists()) << "the default set before the failure was not written";

    // This write proves the set left its Reset mode even though SetDefaults threw.
    params.SetValue(QStringLiteral("Count"), 10);
    EXPECT_EQ(Store().ReadInteger(ParamsKey, QStringLiteral("Count")), 10);
}

TEST_F(RegParamsTest, AFailedWriteLeavesTheValueAsItWas)
{
    TSampleParams params;
    params.Load();
    int calls = 0;
    params.addListener(QStringLiteral("Name"), Counter(calls));

    // The registry file cannot be made: a folder of its name stands in the way.
    ASSERT_TRUE(QDir().mkpath(RegistryFileName(TRegistryRoot::HKEY_CURRENT_USER)));
    EXPECT_EQ(MessageOf([&] { params.SetValue(QStringLiteral("Name"), QStringLiteral("y")); }),
              QStringLiteral("Impossible to open section in the registry, the path:  "
                             "HKEY_CURRENT_USER\\Software\\Dravik\\Test\\Params"));
    // The write comes before the value is taken and before listeners are called, so a failure
    // changes neither.
    EXPECT_EQ(params.GetValue(QStringLiteral("Name")), QVariant(QStringLiteral("x")));
    EXPECT_EQ(calls, 0);
}

TEST_F(RegParamsTest, CurrentSectionAndRootAreTakenWhenMade)
{
    TSampleParams params;
    // The root changes after the set was made; the write below still goes under the root that was
    // current when the set was made.
    RegRoot = QStringLiteral("\\Software\\Dravik\\Later\\");
    // A section set after construction is still used, as "Other" below shows.
    params.SetCurrentSection(QStringLiteral("Other"));
    params.Load();
    params.SetValue(QStringLiteral("Count"), 8);
    EXPECT_EQ(Store().ReadInteger(QStringLiteral("\\Software\\Dravik\\Test\\Other"),
                                  QStringLiteral("Count")),
              8);
    EXPECT_FALSE(Store().KeyExists(QStringLiteral("\\Software\\Dravik\\Later")));
}

TEST_F(RegParamsTest, WritersInSeveralProcessesLoseNoValue)
{
    constexpr int Count = 150;
    const QStringList helpers = {QStringLiteral("A"), QStringLiteral("B")};
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString& prefix : helpers) {
        auto writer = std::make_unique<QProcess>();
        // Each helper gets the root, its own prefix and the count; it answers "ready" and starts
        // writing on "go".
        writer->start(QStringLiteral(UPDATE_HELPER),
                      {QStringLiteral("params"), RegRoot, prefix, QString::number(Count)});
        ASSERT_TRUE(writer->waitForStarted());
        writers.push_back(std::move(writer));
    }
    for (auto& writer : writers) {
        ASSERT_TRUE(writer->waitForReadyRead(60000))
            << writer->readAllStandardError().toStdString();
        ASSERT_EQ(writer->readLine().trimmed(), QByteArray("ready"));
    }
    // All start together, and this process writes the same key meanwhile.
    for (auto& writer : writers) {
        writer->write("go\n");
        writer->closeWriteChannel();
    }
    // This process writes C1 to C150 under the same key while the helpers write A and B.
    TNumberedParams own({QStringLiteral("C")}, Count);
    own.Load();
    for (int i = 0; i < Count; ++i)
        own.SetValue(TNumberedParams::NameOf(QStringLiteral("C"), i), i + 1);

    for (auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(120000));
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
    }
    TNumberedParams all({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, Count);
    all.Load();
    int lost = 0;
    for (const QString& prefix : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        for (int i = 0; i < Count; ++i)
            if (all.GetValue(TNumberedParams::NameOf(prefix, i)).toInt() != i + 1)
                ++lost;
    EXPECT_EQ(lost, 0);
    // Exactly 3 × 150 = 450 values and nothing else under the key.
    EXPECT_EQ(Store().GetValueNames(ParamsKey).size(), 3 * Count);
}

} // namespace
