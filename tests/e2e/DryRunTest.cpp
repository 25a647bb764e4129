// The built "updater.exe --dry-run" against the reference server, as an administrator runs it
// before a roll-out: the plan it prints must be what a following real run changes in the program
// folder, the dry run itself must leave the folder and the settings store as they were, and its
// exit code must tell scripts whether anything would change (0 nothing, 2 something, 1 error).
// Each run is a separate process without a display, against the reference server on a free
// loopback port, in a world of its own (DemoSetup.h).

#include "DemoSetup.h"

#include "support/FolderSnapshot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <signal.h>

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
    void StartServerAndLayOut(const QString& AUpdateKind)
    {
        QString error;
        const QString config = FSetup.WriteServerConfig(
            AUpdateKind, FSetup.ShareFolder(), {},
            "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n");
        ASSERT_TRUE(FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile()), error))
            << error.toStdString();
        const QByteArray settings = TDemoSetup::SettingsFor(FServer.Port());
        FSetup.LayOutDistribution(settings);
        FSetup.LayOutInstallation(settings, QStringLiteral(UPDATER_EXE));
    }

    TRun RunUpdater(const QStringList& AArguments) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(FSetup.ProgramFile(QStringLiteral("updater.exe")), AArguments);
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
        const QString key = NameKey(item.value("name").toString());
        planned.insert(key, item.value("action").toString());
        items.insert(key, item);
    }
    EXPECT_EQ(document.value("summary").toObject().value("total").toInt(), planned.size());

    // The same plan as text: one line per file and the summary line.
    const TRun text = RunUpdater({DryRun});
    ASSERT_TRUE(text.Finished) << "the dry run hung";
    EXPECT_EQ(text.ExitCode, 2) << text.Err.toStdString();
    ExpectUntouched(before, settings);
    const QStringList lines = QString::fromUtf8(text.Out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), planned.size() + 1) << text.Out.toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("3 files would change: 1 to add, 1 to replace, "
                                           "1 to delete."));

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
    EXPECT_EQ(again.Out, QByteArray("Nothing would change.\n"));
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

// The errors: exit code 1, the reason on standard error, nothing on standard output, nothing
// changed.
enum class TBreak { StopServer, RemoveSettingsFile, LeaveInterruptedUpdate, JsonWithoutDryRun };

struct TErrorCase
{
    const char* Name;
    TBreak Break;
    // What standard error must hold.
    const char* Error;

    friend void PrintTo(const TErrorCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class DryRunErrorTest : public DryRunTest, public ::testing::WithParamInterface<TErrorCase>
{};

TEST_P(DryRunErrorTest, EndsWithOneAndChangesNothing)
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
    EXPECT_EQ(run.ExitCode, 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    EXPECT_TRUE(run.Err.contains(QString::fromUtf8(param.Error))) << run.Err.toStdString();
    ExpectUntouched(before, settings);
    EXPECT_TRUE(FSetup.Records().isEmpty()) << "a client was started";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, DryRunErrorTest,
    ::testing::Values(
        TErrorCase{"UnreachableServer", TBreak::StopServer, "Connection refused"},
        TErrorCase{"MissingSettingsFile", TBreak::RemoveSettingsFile, "Не найден файл параметров"},
        TErrorCase{"InterruptedUpdate", TBreak::LeaveInterruptedUpdate,
                   "holds an interrupted update"},
        TErrorCase{"JsonAlone", TBreak::JsonWithoutDryRun, "--json is an option of --dry-run"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
