// The built "updater.exe --dry-run" against the reference server, as an administrator runs it
// before a roll-out: the plan it prints must be what a following real run changes in the program
// folder, the dry run itself must leave the folder and the settings store as they were, and its
// exit code must tell scripts whether anything would change (0 nothing, 2 something, 1 error).
// Each run is a separate process without a display, against the reference server on a free
// loopback port, in a world of its own (DemoSetup.h).

#include "DemoSetup.h"
#include "SystemObstacles.h"
#include "UpdaterRunFixture.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <signal.h>
#include <unistd.h>

namespace {

// A run that does not end within this is a hang: every run here ends in a few seconds.
constexpr int RunLimitMs = 30000;

const QString DryRun = QStringLiteral("--dry-run");
const QString Json = QStringLiteral("--json");

struct TRun
{
    bool Finished = false;
    int ExitCode = -1;
    QByteArray Out;
    QString Err;
};

// Writes AContent to AFile, making its folder; the file's path.
QString WriteTestFile(const QString& AFile, const QByteArray& AContent)
{
    QDir().mkpath(QFileInfo(AFile).path());
    QFile file(AFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size())
        ADD_FAILURE() << "cannot write " << AFile.toStdString();
    return AFile;
}

// A file name of the plan or of the folder, as one key: "/" between levels, no leading one.
QString NameKey(QString AName)
{
    AName.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (AName.startsWith(QLatin1Char('/')))
        AName.remove(0, 1);
    return AName;
}

// What happened to each file between two snapshots of a folder: "add", "replace" or "delete".
QMap<QString, QString> FolderChanges(const TFolderSnapshot& ABefore, const TFolderSnapshot& AAfter)
{
    QMap<QString, QString> changes;
    for (auto it = AAfter.cbegin(); it != AAfter.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            continue;
        if (!ABefore.contains(it.key()))
            changes.insert(it.key(), QStringLiteral("add"));
        else if (ABefore.value(it.key()) != it.value())
            changes.insert(it.key(), QStringLiteral("replace"));
    }
    for (auto it = ABefore.cbegin(); it != ABefore.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')) && !AAfter.contains(it.key()))
            changes.insert(it.key(), QStringLiteral("delete"));
    }
    return changes;
}

class DryRunTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        FSetup.KillRecordedProcesses();
        const QStringList reports = FSetup.SanitizerReports();
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    }

    // The test's world without a display, as an administrator's ssh session; the last-run record
    // goes to a state folder of the test's own.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = FSetup.HeadlessEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), StateFolder());
        return environment;
    }
    QString StateFolder() const { return FSetup.ServerFolder() + QStringLiteral("/../state"); }
    // The settings store (the registry's files).
    QString SettingsStore() const
    {
        return FSetup.Environment(QString()).value(QStringLiteral("XDG_CONFIG_HOME"));
    }

    // The reference server handing out AUpdateKind, with the share as its distribution too, and
    // the standard world around its port.
    // AResources: the resource description (empty: the demo one).
    void StartServerAndLayOut(const QString& AUpdateKind, const QByteArray& AResources = {})
    {
        QString error;
        const QString config = FSetup.WriteServerConfig(
            AUpdateKind, FSetup.ShareFolder(), AResources,
            "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n");
        ASSERT_TRUE(FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile()), error))
            << error.toStdString();
        const QByteArray settings = TDemoSetup::SettingsFor(FServer.Port());
        FSetup.LayOutDistribution(settings);
        FSetup.LayOutInstallation(settings, QStringLiteral(UPDATER_EXE));
    }

    // ALauncher: a program and its arguments that start the updater (empty: none).
    TRun RunUpdater(const QStringList& AArguments, const QStringList& ALauncher = {}) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        const QString updater = FSetup.ProgramFile(QStringLiteral("updater.exe"));
        if (ALauncher.isEmpty())
            process.start(updater, AArguments);
        else
            process.start(ALauncher.first(), ALauncher.mid(1) + QStringList{updater} + AArguments);
        TRun run;
        if (!process.waitForStarted())
            return run;
        run.Finished = process.waitForFinished(RunLimitMs);
        if (!run.Finished) {
            process.kill();
            process.waitForFinished();
        }
        run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.Out = process.readAllStandardOutput();
        run.Err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    // The folder and the settings store are byte for byte as before the dry run, and it left no
    // last-run record.
    void ExpectUntouched(const TFolderSnapshot& AFolder, const TFolderSnapshot& ASettings) const
    {
        const QStringList folder =
            SnapshotDifferences(AFolder, TakeFolderSnapshot(FSetup.ProgramFolder()));
        EXPECT_TRUE(folder.isEmpty()) << folder.join('\n').toStdString();
        const QStringList settings =
            SnapshotDifferences(ASettings, TakeFolderSnapshot(SettingsStore()));
        EXPECT_TRUE(settings.isEmpty()) << settings.join('\n').toStdString();
        EXPECT_TRUE(TakeFolderSnapshot(StateFolder()).isEmpty());
    }

    TDemoSetup FSetup;
    TRefServerHarness FServer;
};

struct TPlanCase
{
    const char* Kind;
    // The reason given for the client's program, which differs between the two releases; null
    // where it follows from the files: the share compares sizes first, then times, and the two
    // builds of the client may happen to be the same size.
    const char* ReplaceReason;
    // Whether the source tells the sizes of what it sends.
    bool SizesKnown;

    friend void PrintTo(const TPlanCase& ACase, std::ostream* AOut)
    {
        *AOut << "kind " << ACase.Kind;
    }
};

class DryRunPlanTest : public DryRunTest, public ::testing::WithParamInterface<TPlanCase>
{};

TEST_P(DryRunPlanTest, ListsWhatTheFollowingRunChangesAndChangesNothingItself)
{
    const TPlanCase& param = GetParam();
    StartServerAndLayOut(QString::fromLatin1(param.Kind));
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());
    const TFolderSnapshot settings = TakeFolderSnapshot(SettingsStore());

    const TRun json = RunUpdater({DryRun, Json});
    ASSERT_TRUE(json.Finished) << "the dry run hung";
    EXPECT_EQ(json.ExitCode, 2) << json.Err.toStdString();
    EXPECT_TRUE(json.Err.isEmpty()) << json.Err.toStdString();
    ExpectUntouched(before, settings);

    QJsonParseError parseError;
    const QJsonObject document = QJsonDocument::fromJson(json.Out, &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << json.Out.toStdString();
    EXPECT_EQ(document.value("update_kind").toInt(), QString::fromLatin1(param.Kind).toInt());
    QMap<QString, QString> planned;
    QMap<QString, QJsonObject> items;
    for (const QJsonValue& value : document.value("items").toArray()) {
        const QJsonObject item = value.toObject();
        // Both sources name a file as the program folder does: relative, "/" between levels.
        const QString key = item.value("name").toString();
        EXPECT_EQ(key, NameKey(key)) << json.Out.toStdString();
        planned.insert(key, item.value("action").toString());
        items.insert(key, item);
    }
    EXPECT_EQ(document.value("summary").toObject().value("total").toInt(), planned.size());
    // Nothing stands in the way; the space is counted on the program folder's file system,
    // unknown where the source tells no sizes.
    EXPECT_EQ(document.value("problems"), QJsonArray()) << json.Out.toStdString();
    const QJsonArray space = document.value("space").toArray();
    ASSERT_EQ(space.size(), 1) << json.Out.toStdString();
    const QJsonObject programSpace = space.at(0).toObject();
    EXPECT_EQ(programSpace.value("folder").toString(), FSetup.ProgramFolder());
    EXPECT_GT(programSpace.value("free").toInteger(), 0);
    if (param.SizesKnown) {
        EXPECT_GT(programSpace.value("needed").toInteger(), 1 << 20);
    } else {
        EXPECT_TRUE(programSpace.value("needed").isNull()) << json.Out.toStdString();
    }

    // The same plan as text: one line per file and the summary line.
    const TRun text = RunUpdater({DryRun});
    ASSERT_TRUE(text.Finished) << "the dry run hung";
    EXPECT_EQ(text.ExitCode, 2) << text.Err.toStdString();
    ExpectUntouched(before, settings);
    // After them, where the source tells no sizes, a note of the space they need being unknown.
    // Last, whether the update is signed: without a trust file it is not.
    const QStringList lines = QString::fromUtf8(text.Out).split('\n', Qt::SkipEmptyParts);
    const qsizetype notes = param.SizesKnown ? 0 : 1;
    ASSERT_EQ(lines.size(), planned.size() + 1 + notes + 1) << text.Out.toStdString();
    EXPECT_EQ(lines.at(planned.size()), QStringLiteral("3 files would change: 1 to add, "
                                                       "1 to replace, 1 to delete."));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Release: unsigned, no trust file ")))
        << text.Out.toStdString();
    if (notes != 0) {
        EXPECT_TRUE(lines.at(lines.size() - 2)
                        .startsWith(QStringLiteral("note  ") + FSetup.ProgramFolder() +
                                    QStringLiteral("  the space the staged copies need "
                                                   "is unknown")))
            << text.Out.toStdString();
    }

    // The real run changes exactly what the plan listed.
    const TRun real = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(real.Finished) << "the real run hung";
    EXPECT_EQ(real.ExitCode, 0) << real.Err.toStdString();
    const TFolderSnapshot after = TakeFolderSnapshot(FSetup.ProgramFolder());
    EXPECT_EQ(planned, FolderChanges(before, after));

    const QString client = QStringLiteral("MainController.exe");
    const QString replaceReason =
        param.ReplaceReason ? QString::fromLatin1(param.ReplaceReason)
        : before.value(client).Content.size() != after.value(client).Content.size()
            ? QStringLiteral("different size")
            : QStringLiteral("newer");
    const QMap<QString, QString> reasons{{"DemoReports.dll", "not present"},
                                         {client, replaceReason},
                                         {"LegacyReports.dll", "not in the source"}};
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it) {
        const QJsonObject item = items.value(it.key());
        EXPECT_EQ(item.value("reason").toString(), it.value()) << it.key().toStdString();
        const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const QString& ALine) {
            return ALine.startsWith(item.value("action").toString()) &&
                   ALine.contains(item.value("name").toString()) &&
                   ALine.endsWith(QStringLiteral("(") + it.value() + QStringLiteral(")"));
        });
        EXPECT_NE(line, lines.cend()) << it.key().toStdString() << "\n" << text.Out.toStdString();
        // A size is the new content's, or the deleted file's.
        const TFolderSnapshot& holder = item.value("action") == "delete" ? before : after;
        if (param.SizesKnown || item.value("action") == "delete")
            EXPECT_EQ(item.value("size").toInteger(-1), holder.value(it.key()).Content.size())
                << it.key().toStdString();
        else
            EXPECT_TRUE(item.value("size").isNull()) << it.key().toStdString();
    }

    // Up to date now: nothing to list, exit code 0.
    const TFolderSnapshot updated = TakeFolderSnapshot(FSetup.ProgramFolder());
    const TFolderSnapshot updatedSettings = TakeFolderSnapshot(SettingsStore());
    QFile::remove(StateFolder() + QStringLiteral("/ClientUpdater/LastRun.json"));
    const TRun again = RunUpdater({DryRun});
    ASSERT_TRUE(again.Finished) << "the dry run hung";
    EXPECT_EQ(again.ExitCode, 0) << again.Err.toStdString();
    EXPECT_EQ(again.Out, QByteArray("Nothing would change.\nRelease: unsigned, no trust file "
                                    "/nonexistent/ClientUpdater/trusted-keys\n"));
    const TRun againJson = RunUpdater({DryRun, Json});
    EXPECT_EQ(againJson.ExitCode, 0) << againJson.Err.toStdString();
    const QJsonObject empty = QJsonDocument::fromJson(againJson.Out).object();
    EXPECT_TRUE(empty.value("items").isArray() && empty.value("items").toArray().isEmpty())
        << againJson.Out.toStdString();
    EXPECT_EQ(empty.value("summary").toObject().value("total").toInt(-1), 0);
    const QStringList folder =
        SnapshotDifferences(updated, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(folder.isEmpty()) << folder.join('\n').toStdString();
    const QStringList store =
        SnapshotDifferences(updatedSettings, TakeFolderSnapshot(SettingsStore()));
    EXPECT_TRUE(store.isEmpty()) << store.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(UpdateSources, DryRunPlanTest,
                         ::testing::Values(TPlanCase{"1", nullptr, true},
                                           TPlanCase{"2", "different CRC", false}),
                         [](const auto& AInfo) {
                             return std::string(AInfo.param.Kind) == "1" ? "Share" : "Server";
                         });

// The server's "\SERVINTF.DLL" waits beside the running library as "_SERVINTF.DLL" until the
// client takes it over: the plan names that file, which the program folder does not have, though
// it has "servintf.dll".
TEST_F(DryRunTest, TheServersLibraryIsListedUnderTheNameItIsInstalledAs)
{
    StartServerAndLayOut(QStringLiteral("2"));
    QFile library(FSetup.ShareFile(QStringLiteral("servintf.dll")));
    ASSERT_TRUE(library.open(QIODevice::Append) && library.write("a newer build") > 0);
    library.close();

    const TRun json = RunUpdater({DryRun, Json});
    ASSERT_TRUE(json.Finished) << "the dry run hung";
    EXPECT_EQ(json.ExitCode, 2) << json.Err.toStdString();
    QStringList names;
    QJsonObject libraryItem;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(json.Out).object().value("items").toArray()) {
        names.append(value.toObject().value("name").toString());
        if (names.last().compare(QStringLiteral("_SERVINTF.DLL"), Qt::CaseInsensitive) == 0)
            libraryItem = value.toObject();
    }
    EXPECT_EQ(libraryItem.value("name").toString(), QStringLiteral("_SERVINTF.DLL"))
        << names.join(u' ').toStdString();
    EXPECT_EQ(libraryItem.value("action").toString(), QStringLiteral("add"));
    EXPECT_EQ(libraryItem.value("reason").toString(), QStringLiteral("not present"));
    EXPECT_FALSE(names.contains(QStringLiteral("servintf.dll"), Qt::CaseInsensitive))
        << names.join(u' ').toStdString();
}

// A share file whose name carries a line feed, an escape sequence and a C1 control: the text plan
// shows them escaped (no forged line, nothing reaches the terminal), the JSON plan has the name
// as it is.
TEST_F(DryRunTest, ControlCharactersOfANameAreShownEscapedInTheTextPlan)
{
    StartServerAndLayOut(QStringLiteral("1"));
    const QString hostile = QStringLiteral("ev\x1b[31mil\nadd  0  forged.dll  (x)\u009b.dll");
    WriteTestFile(FSetup.ShareFile(hostile), "hostile");

    const TRun text = RunUpdater({DryRun});
    ASSERT_TRUE(text.Finished) << "the dry run hung";
    EXPECT_EQ(text.ExitCode, 2) << text.Err.toStdString();
    const QString out = QString::fromUtf8(text.Out);
    for (const QChar raw : {QChar(0x1b), QChar(0x9b)})
        EXPECT_FALSE(out.contains(raw)) << text.Out.toStdString();
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString escaped = QStringLiteral("ev\\x1B[31mil\\nadd  0  forged.dll  (x)\\u009B.dll");
    EXPECT_EQ(std::count_if(lines.cbegin(), lines.cend(),
                            [&](const QString& ALine) {
                                return ALine.startsWith(QStringLiteral("add")) &&
                                       ALine.contains(escaped);
                            }),
              1)
        << text.Out.toStdString();
    EXPECT_FALSE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& ALine) {
        return ALine.startsWith(QStringLiteral("add  0  forged.dll"));
    })) << text.Out.toStdString();

    const TRun json = RunUpdater({DryRun, Json});
    EXPECT_EQ(json.ExitCode, 2) << json.Err.toStdString();
    QStringList names;
    for (const QJsonValue& item :
         QJsonDocument::fromJson(json.Out).object().value("items").toArray())
        names << NameKey(item.toObject().value("name").toString());
    EXPECT_TRUE(names.contains(hostile)) << json.Out.toStdString();
}

// The errors: exit code 1 (3 for a server that cannot be reached, as a run ends), the reason on
// standard error as a message, never the server's document, nothing on standard output, nothing
// changed.
enum class TBreak { StopServer, RemoveSettingsFile, LeaveInterruptedUpdate, JsonWithoutDryRun };

struct TErrorCase
{
    const char* Name;
    TBreak Break;
    // What standard error must hold.
    const char* Error;
    int ExitCode = 1;

    friend void PrintTo(const TErrorCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class DryRunErrorTest : public DryRunTest, public ::testing::WithParamInterface<TErrorCase>
{};

TEST_P(DryRunErrorTest, EndsWithItsCodeAndChangesNothing)
{
    const TErrorCase& param = GetParam();
    StartServerAndLayOut(QStringLiteral("1"));
    QStringList arguments{DryRun};
    switch (param.Break) {
    case TBreak::StopServer:
        FServer.Stop();
        break;
    case TBreak::RemoveSettingsFile:
        ASSERT_TRUE(QFile::remove(FSetup.ProgramFile(QStringLiteral("Vyr2Clnt.ini"))));
        break;
    case TBreak::LeaveInterruptedUpdate: {
        QFile journal(FSetup.ProgramFile(QStringLiteral("~update.~jnl")));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly) && journal.write("x") == 1);
        break;
    }
    case TBreak::JsonWithoutDryRun:
        arguments = {Json};
        break;
    }
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());
    const TFolderSnapshot settings = TakeFolderSnapshot(SettingsStore());

    const TRun run = RunUpdater(arguments);
    ASSERT_TRUE(run.Finished) << "the dry run hung";
    EXPECT_EQ(run.ExitCode, param.ExitCode) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    EXPECT_TRUE(run.Err.contains(QString::fromUtf8(param.Error))) << run.Err.toStdString();
    EXPECT_FALSE(run.Err.contains(QStringLiteral("<ERROR"))) << run.Err.toStdString();
    ExpectUntouched(before, settings);
    EXPECT_TRUE(FSetup.Records().isEmpty()) << "a client was started";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, DryRunErrorTest,
    ::testing::Values(
        TErrorCase{"UnreachableServer", TBreak::StopServer,
                   "Не удалось подключиться к серверу приложения. Нет соединения с сервером "
                   "приложений.",
                   3},
        TErrorCase{"MissingSettingsFile", TBreak::RemoveSettingsFile, "Не найден файл параметров"},
        TErrorCase{"InterruptedUpdate", TBreak::LeaveInterruptedUpdate,
                   "holds an interrupted update"},
        TErrorCase{"JsonAlone", TBreak::JsonWithoutDryRun, "--json is an option of --dry-run"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The checks before a run: what the file systems tell now that an update of the plan would fail
// on. Each obstacle is made for real (a small file system mounted by the test, the immutable
// flag, a read-only mount, a file the user running the dry run cannot read); the dry run then
// prints the plan, one "problem  <path>  <reason>" line per problem after it, and ends with 1.
// Mounts and flags need root, as the tests run here and in CI; where the system refuses them the
// test is skipped, saying why. TearDown undoes them, also after a failure.
class DryRunObstacleTest : public DryRunTest
{
protected:
    void TearDown() override
    {
        FObstacles.Undo();
        DryRunTest::TearDown();
    }

    // The test's world: the folder holding program/, share/, cache/ and the rest.
    QString World() const { return QFileInfo(FSetup.ProgramFolder()).path(); }

    static QString RunTool(const QString& AProgram, const QStringList& AArguments)
    {
        return TSystemObstacles::RunTool(AProgram, AArguments);
    }
    QString MakeImmutable(const QString& APath) { return FObstacles.MakeImmutable(APath); }
    // A small file system on the empty folder AFolder with about AFreeBytes free beside the
    // installation (the built programs and some small files).
    QString MountSmallFileSystem(const QString& AFolder, qint64 AFreeBytes)
    {
        qint64 bytes = AFreeBytes + (64 << 10);
        for (const char* program : {UPDATER_EXE, DEMOCLIENT_OLD_EXE, DEMO_SERVINTF})
            bytes += QFileInfo(QString::fromLocal8Bit(program)).size();
        return FObstacles.MountSmallFileSystem(AFolder, bytes, World());
    }
    QString MountReadOnly(const QString& AFolder) { return FObstacles.MountReadOnly(AFolder); }
    static qint64 FreeBytes(const QString& AFolder) { return TSystemObstacles::FreeBytes(AFolder); }

    TSystemObstacles FObstacles;
};

// A share file that fits the program folder's file system is no problem there, while one larger
// than its free space is (the row FullFileSystem below): the sizes are counted, not guessed.
TEST_F(DryRunObstacleTest, StagedCopiesThatFitAreNoProblem)
{
    // Room for the copies (the new client among them) and the margin, with some to spare.
    const QString mountError = MountSmallFileSystem(FSetup.ProgramFolder(), 16 << 20);
    if (!mountError.isEmpty())
        GTEST_SKIP() << "no small file system could be mounted: " << mountError.toStdString();
    StartServerAndLayOut(QStringLiteral("1"));
    const qint64 free = FreeBytes(FSetup.ProgramFolder());
    ASSERT_GT(free, 12 << 20);
    const qint64 fileSize = 1 << 20;
    WriteTestFile(FSetup.ShareFile(QStringLiteral("BigReports.dll")), QByteArray(fileSize, 'r'));

    const TRun text = RunUpdater({DryRun});
    ASSERT_TRUE(text.Finished) << "the dry run hung";
    EXPECT_EQ(text.ExitCode, 2) << text.Out.toStdString() << text.Err.toStdString();
    EXPECT_FALSE(text.Out.contains("problem  ")) << text.Out.toStdString();

    const TRun json = RunUpdater({DryRun, Json});
    EXPECT_EQ(json.ExitCode, 2) << json.Err.toStdString();
    const QJsonObject document = QJsonDocument::fromJson(json.Out).object();
    EXPECT_EQ(document.value("problems"), QJsonArray()) << json.Out.toStdString();
    const QJsonArray space = document.value("space").toArray();
    ASSERT_EQ(space.size(), 1) << json.Out.toStdString();
    // The copies (the big file, the new library, the client) and the margin, below what is free.
    const qint64 needed = space.at(0).toObject().value("needed").toInteger();
    EXPECT_GT(needed, fileSize + (1 << 20)) << json.Out.toStdString();
    EXPECT_LT(needed, free) << json.Out.toStdString();
    EXPECT_EQ(space.at(0).toObject().value("free").toInteger(), free);
}

enum class TObstacle {
    FullFileSystem,
    UnreadableSource,
    ImmutableProgramFolder,
    ImmutableSubfolder,
    ReadOnlySubfolder,
    ImmutableFile,
    CacheCannotBeMade
};

struct TObstacleCase
{
    const char* Name;
    const char* Kind;
    TObstacle Obstacle;
    // The one problem the dry run must list: its path in the test's world, and what its reason
    // must say.
    const char* Path;
    const char* Reason;

    friend void PrintTo(const TObstacleCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class DryRunProblemTest : public DryRunObstacleTest,
                          public ::testing::WithParamInterface<TObstacleCase>
{
protected:
    // The user of the unprivileged run and the one who owns the test's world for it.
    static constexpr int NobodyId = 65534;

    // Runs the dry run as NobodyId when this process is root (a root reads any file).
    TRun RunAsUser(const QStringList& AArguments) const
    {
        if (geteuid() != 0)
            return RunUpdater(AArguments);
        return RunUpdater(AArguments,
                          {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(NobodyId),
                           QStringLiteral("--regid=%1").arg(NobodyId),
                           QStringLiteral("--clear-groups")});
    }
};

TEST_P(DryRunProblemTest, ListsTheProblemAfterThePlanAndEndsWithOne)
{
    const TObstacleCase& param = GetParam();
    if (param.Obstacle == TObstacle::FullFileSystem) {
        const QString error = MountSmallFileSystem(FSetup.ProgramFolder(), 1 << 20);
        if (!error.isEmpty())
            GTEST_SKIP() << "no small file system could be mounted: " << error.toStdString();
    }
    StartServerAndLayOut(QString::fromLatin1(param.Kind), E2e::ResourcesWithPlugins);
    // Every row plans a new plug-in in a folder the installation does not have yet.
    WriteTestFile(FSetup.ShareFile(QStringLiteral("plugins/NewPlugin.dll")), "a new plug-in\n");

    QString error;
    bool unprivileged = false;
    switch (param.Obstacle) {
    case TObstacle::FullFileSystem: {
        // Larger than the whole free space, not only than what is left beside the margin.
        const qint64 free = FreeBytes(FSetup.ProgramFolder());
        ASSERT_GT(free, 0);
        WriteTestFile(FSetup.ShareFile(QStringLiteral("BigReports.dll")),
                      QByteArray(free + (512 << 10), 'r'));
        break;
    }
    case TObstacle::UnreadableSource: {
        const QString locked =
            WriteTestFile(FSetup.ShareFile(QStringLiteral("Locked.dll")), "locked\n");
        ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
        if (geteuid() == 0) {
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                GTEST_SKIP() << "a root reads any file, and setpriv (util-linux) to run the dry "
                                "run as another user is not installed";
            // The world becomes that user's, so that only the locked file is out of its reach.
            error = RunTool(QStringLiteral("chown"),
                            {QStringLiteral("-R"),
                             QStringLiteral("%1:%1").arg(DryRunProblemTest::NobodyId), World()});
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        }
        unprivileged = true;
        break;
    }
    case TObstacle::ImmutableProgramFolder:
        error = MakeImmutable(FSetup.ProgramFolder());
        break;
    case TObstacle::ImmutableSubfolder:
        QDir().mkpath(FSetup.ProgramFile(QStringLiteral("plugins")));
        error = MakeImmutable(FSetup.ProgramFile(QStringLiteral("plugins")));
        break;
    case TObstacle::ReadOnlySubfolder:
        QDir().mkpath(FSetup.ProgramFile(QStringLiteral("plugins")));
        error = MountReadOnly(FSetup.ProgramFile(QStringLiteral("plugins")));
        break;
    case TObstacle::ImmutableFile:
        error = MakeImmutable(FSetup.ProgramFile(QStringLiteral("MainController.exe")));
        break;
    case TObstacle::CacheCannotBeMade:
        QDir().mkpath(World() + QStringLiteral("/cache"));
        error = MakeImmutable(World() + QStringLiteral("/cache"));
        break;
    }
    if (!error.isEmpty())
        GTEST_SKIP() << "the obstacle cannot be made here: " << error.toStdString();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());
    const TFolderSnapshot settings = TakeFolderSnapshot(SettingsStore());
    const QString path = World() + QLatin1Char('/') + QString::fromLatin1(param.Path);
    const QString reason = QString::fromUtf8(param.Reason);

    // The plan as always, then the problem, and nothing else after it.
    const TRun text = unprivileged ? RunAsUser({DryRun}) : RunUpdater({DryRun});
    ASSERT_TRUE(text.Finished) << "the dry run hung";
    EXPECT_EQ(text.ExitCode, 1) << text.Out.toStdString() << text.Err.toStdString();
    const QStringList lines = QString::fromUtf8(text.Out).split('\n', Qt::SkipEmptyParts);
    const auto summary = std::find_if(lines.cbegin(), lines.cend(), [](const QString& ALine) {
        return ALine.contains(QStringLiteral(" would change: "));
    });
    ASSERT_NE(summary, lines.cend()) << text.Out.toStdString();
    // One line per planned file before the summary: at least the new plug-in.
    const qsizetype planned = summary - lines.cbegin();
    EXPECT_GE(planned, 1) << text.Out.toStdString();
    EXPECT_TRUE(std::any_of(lines.cbegin(), summary, [](const QString& ALine) {
        return ALine.startsWith(QStringLiteral("add")) &&
               ALine.contains(QStringLiteral("NewPlugin.dll"));
    })) << text.Out.toStdString();
    QStringList problems;
    for (auto line = summary + 1; line != lines.cend(); ++line) {
        if (!line->startsWith(QStringLiteral("note  ")) &&
            !line->startsWith(QStringLiteral("Release: ")))
            problems.append(*line);
    }
    ASSERT_EQ(problems.size(), 1) << text.Out.toStdString();
    const QString prefix = QStringLiteral("problem  ") + path + QStringLiteral("  ");
    EXPECT_TRUE(problems.first().startsWith(prefix)) << text.Out.toStdString();
    EXPECT_TRUE(problems.first().mid(prefix.size()).contains(reason)) << text.Out.toStdString();

    // The same in the JSON document, beside the plan's own fields.
    const TRun json = unprivileged ? RunAsUser({DryRun, Json}) : RunUpdater({DryRun, Json});
    ASSERT_TRUE(json.Finished) << "the dry run hung";
    EXPECT_EQ(json.ExitCode, 1) << json.Err.toStdString();
    QJsonParseError parseError;
    const QJsonObject document = QJsonDocument::fromJson(json.Out, &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << json.Out.toStdString();
    EXPECT_EQ(document.value("items").toArray().size(), planned);
    EXPECT_EQ(document.value("summary").toObject().value("total").toInt(), planned);
    const QJsonArray jsonProblems = document.value("problems").toArray();
    ASSERT_EQ(jsonProblems.size(), 1) << json.Out.toStdString();
    EXPECT_EQ(jsonProblems.at(0).toObject().value("path").toString(), path);
    EXPECT_EQ(QStringLiteral("problem  %1  %2")
                  .arg(path, jsonProblems.at(0).toObject().value("reason").toString()),
              problems.first());

    ExpectUntouched(before, settings);
    EXPECT_TRUE(FSetup.Records().isEmpty()) << "a client was started";
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, DryRunProblemTest,
    ::testing::Values(
        TObstacleCase{"FullFileSystem", "1", TObstacle::FullFileSystem, "program",
                      "not enough free space for the staged copies"},
        TObstacleCase{"UnreadableSource", "1", TObstacle::UnreadableSource, "share/Locked.dll",
                      "cannot be opened for reading: Permission denied"},
        TObstacleCase{"ImmutableProgramFolder", "1", TObstacle::ImmutableProgramFolder, "program",
                      "the folder is immutable (chattr +i)"},
        TObstacleCase{"ImmutableProgramFolderServer", "2", TObstacle::ImmutableProgramFolder,
                      "program", "the folder is immutable (chattr +i)"},
        TObstacleCase{"ImmutableSubfolder", "1", TObstacle::ImmutableSubfolder, "program/plugins",
                      "the folder is immutable (chattr +i)"},
        TObstacleCase{"ImmutableSubfolderServer", "2", TObstacle::ImmutableSubfolder,
                      "program/plugins", "the folder is immutable (chattr +i)"},
        TObstacleCase{"ReadOnlySubfolder", "1", TObstacle::ReadOnlySubfolder, "program/plugins",
                      "the folder is on a read-only file system"},
        TObstacleCase{"ImmutableFile", "1", TObstacle::ImmutableFile, "program/MainController.exe",
                      "the file is immutable (chattr +i): the update cannot move it aside"},
        TObstacleCase{"ImmutableFileServer", "2", TObstacle::ImmutableFile,
                      "program/MainController.exe",
                      "the file is immutable (chattr +i): the update cannot move it aside"},
        TObstacleCase{"CacheCannotBeMade", "2", TObstacle::CacheCannotBeMade,
                      "cache/ClientUpdater/Downloads", "the download cache cannot be made"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
