// The built "updater.exe" updating the client's files from the application server, end to end:
// the client starts it as it does when its files are out of date, the reference server (a
// separate process) hands out the remote update kind (2) and serves the distribution from its
// "[distribution]" folder with "compare_files" and "get_file". What is checked is what a user and
// the client see: the program folder, the boot log, the error box, the restarted client's
// switches, and the requests in the servers' logs.

#include "Polling.h"
#include "UpdaterRunFixture.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>

namespace {

using E2e::ClientSwitches;
using E2e::ContainsInOrder;
using E2e::LongWait;
using E2e::ResourcesWithPlugins;
using E2e::WaitUntil;
using namespace std::chrono_literals;

// The update kind "remote connection to the application server".
const QString ServerUpdateKind = QStringLiteral("2");
// The most bytes the updater asks for in one "get_file" part.
constexpr qint64 PartSize = 100000;
// Over three parts: asked for at 0, 100000, 200000 and 300000.
constexpr qint64 BigFileSize = 380000;
const QString BigFile = QStringLiteral("Viewer.dll");
// Exactly two parts.
constexpr qint64 PluginSize = 2 * PartSize;
const QString PluginFile = QStringLiteral("plugins/Chart.dll");

const QString UpdateError = QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: ");

// "compare_files" answered with an error the user may ignore, in two cases; a resend whose ignore
// marks cover both succeeds.
const QByteArray IgnorableCompareFault = "[task CLIENTUPDATE.compare_files]\n"
                                         "fault=error\n"
                                         "fault_code=77\n"
                                         "fault_message=Клиент устарел.\n"
                                         "fault_ignore=77:A;77:B\n";

void WriteAll(const QString& AFile, const QByteArray& AContent, QIODevice::OpenMode AMode = {})
{
    QDir().mkpath(QFileInfo(AFile).absolutePath());
    QFile file(AFile);
    if (!file.open(QIODevice::WriteOnly | AMode) || file.write(AContent) != AContent.size())
        throw std::runtime_error("cannot write " + AFile.toStdString());
}

// ASize bytes that differ from part to part, so that a part written at the wrong place shows.
QByteArray PatternContent(qint64 ASize, int ASeed)
{
    QByteArray data(ASize, '\0');
    for (qint64 i = 0; i < ASize; ++i)
        data[i] = char((i * 13 + i / 977 + ASeed) & 0xFF);
    return data;
}

const QString GetFileMarker = QStringLiteral("task=CLIENTUPDATE.get_file file=");

// The names asked for with "get_file".
QSet<QString> RequestedFiles(const QStringList& ALog)
{
    QSet<QString> names;
    for (const QString& line : ALog) {
        const qsizetype at = line.indexOf(GetFileMarker);
        if (at >= 0)
            names.insert(
                line.mid(at + GetFileMarker.size()).section(QStringLiteral(" offset="), 0, 0));
    }
    return names;
}

// The offsets at which a file of ASize bytes is asked for: one part after the other, at least
// one part.
QList<qint64> PartOffsets(qint64 ASize)
{
    QList<qint64> offsets{0};
    while (offsets.last() + PartSize < ASize)
        offsets.append(offsets.last() + PartSize);
    return offsets;
}

// The lines of the task ATask ("SESSIONPROVIDER.logout", ...).
QStringList TaskLines(const QStringList& ALog, const QString& ATask)
{
    QStringList lines;
    for (const QString& line : ALog) {
        if (line.contains(QStringLiteral(" task=") + ATask + u' '))
            lines << line;
    }
    return lines;
}

// The session number a request line names ("session=<n>"); -1 when none.
qint64 SessionOf(const QString& ALine)
{
    static const QRegularExpression session(QStringLiteral(" session=(\\d+) "));
    const QRegularExpressionMatch match = session.match(ALine);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

class ServerUpdateRunTest : public UpdaterRunFixture
{
protected:
    // The share is the server's distribution folder.
    QByteArray DistributionConfig() const
    {
        return "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n";
    }

    // The distribution beyond the standard one (DemoSetup.h), after the installation is laid
    // out: a big library, plug-ins in a subfolder, a new server-interface library under the
    // upper-case name "SERVINTF.DLL", and an updater that must not be taken.
    void AddServerDistribution() const
    {
        WriteAll(FSetup.ShareFile(BigFile), PatternContent(BigFileSize, 1));
        WriteAll(FSetup.ShareFile(PluginFile), PatternContent(PluginSize, 2));
        // The demo library with a trailer: it still loads, and it differs from the installed one.
        const QString library = FSetup.ShareFile(QStringLiteral("SERVINTF.DLL"));
        ASSERT_TRUE(QFile::rename(FSetup.ShareFile(QStringLiteral("servintf.dll")), library));
        WriteAll(library, "\nservintf of client 5.2\n", QIODevice::Append);
        WriteAll(FSetup.ShareFile(QStringLiteral("updater.exe")), "the next updater\n");
    }

    // The program folder as a successful update leaves it: the distribution byte for byte,
    // except what the updater never replaces: "updater.exe" (its own resource) and the
    // server-interface library, whose new version waits beside it as "_SERVINTF.DLL".
    TFolderSnapshot UpdatedFolder(const TFolderSnapshot& ABefore) const
    {
        TFolderSnapshot expected = TakeFolderSnapshot(FSetup.ShareFolder());
        expected[QStringLiteral("updater.exe")] = ABefore.value(QStringLiteral("updater.exe"));
        expected[QStringLiteral("_SERVINTF.DLL")] = expected.take(QStringLiteral("SERVINTF.DLL"));
        expected[QStringLiteral("servintf.dll")] = ABefore.value(QStringLiteral("servintf.dll"));
        return expected;
    }

    // The client's files that the server hands out, by the server's names, with their sizes.
    QList<QPair<QString, qint64>> ServedFiles() const
    {
        QList<QPair<QString, qint64>> files;
        for (const QString& name :
             {QStringLiteral("DemoReports.dll"), QStringLiteral("MainController.exe"), PluginFile,
              QStringLiteral("SERVINTF.DLL"), BigFile}) {
            QString serverName = u'\\' + name;
            serverName.replace(u'/', u'\\');
            files.append({serverName, QFileInfo(FSetup.ShareFile(name)).size()});
        }
        return files;
    }

    // The boot log line of one download: the program folder as the running updater knows it
    // (its own path, links resolved) joined with the server's name.
    QString CopyLine(const QString& AName) const
    {
        return QStringLiteral("Копируется файл: ") +
               QFileInfo(FSetup.ProgramFolder()).canonicalFilePath() + u'/' + AName;
    }

    // What the client passes to the updater for a server update: its own switches, its process
    // id and the unattended mode; no shared folder.
    QStringList UpdaterSwitches() const
    {
        return ClientSwitches +
               QStringList{QStringLiteral("/ROOTPROCESS:") + QString::number(FClientPid),
                           QStringLiteral("/UPDATEMODE")};
    }

    // The switches the client gets back: those the updater was started with, less
    // "/UPDATEMODE", plus "/AFTERUPDATE".
    QStringList RestartSwitches() const
    {
        return ClientSwitches +
               QStringList{QStringLiteral("/ROOTPROCESS:") + QString::number(FClientPid),
                           QStringLiteral("/AFTERUPDATE")};
    }

    // Runs the client, which starts the updater, up to the restarted client; returns its start
    // record.
    QJsonObject RunUpdateAsTheClientDoes()
    {
        StartClientThatStartsTheUpdater(2, QString());
        EXPECT_EQ(FUpdaterArguments, UpdaterSwitches());
        const QJsonObject restarted = WaitForRestartedClient();
        WaitForUpdaterEnd();
        return restarted;
    }

    // Checks the successful update's folder, downloads and client restart; ALog is the log of the
    // server that served the files, ACompareOutcomes the ends of its "compare_files" lines.
    void ExpectUpdated(const TFolderSnapshot& ABefore, const QJsonObject& ARestarted,
                       const QStringList& ALog,
                       const QStringList& ACompareOutcomes = {"copy=5 delete=1 -> ok"}) const
    {
        EXPECT_EQ(ARestarted.value("version").toString(), "5.2.0.0");
        EXPECT_EQ(RecordArguments(ARestarted), RestartSwitches());
        // One client run before the update, one after it.
        EXPECT_EQ(FSetup.Records(QStringLiteral("start")).size(), 2);
        const QStringList differences =
            SnapshotDifferences(UpdatedFolder(ABefore), TakeFolderSnapshot(FSetup.ProgramFolder()));
        EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();

        // Each file in parts of 100000 bytes, each part asked for at the sum of those before;
        // nothing else asked for (not the equal settings file, not the updater), and the
        // server-interface library by the server's name, not the local one.
        EXPECT_EQ(GetFileOffsets(ALog, u'\\' + BigFile),
                  (QList<qint64>{0, 100000, 200000, 300000}));
        QSet<QString> served;
        for (const auto& [name, size] : ServedFiles()) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(GetFileOffsets(ALog, name), PartOffsets(size));
            served.insert(name);
        }
        EXPECT_EQ(RequestedFiles(ALog), served) << ALog.join('\n').toStdString();
        QStringList compareOutcomes;
        for (const QString& line : TaskLines(ALog, QStringLiteral("CLIENTUPDATE.compare_files")))
            compareOutcomes << line.section(QStringLiteral("task=CLIENTUPDATE.compare_files "), 1);
        EXPECT_EQ(compareOutcomes, ACompareOutcomes) << ALog.join('\n').toStdString();
    }
};

TEST_F(ServerUpdateRunTest, UnattendedUpdateDownloadsTheDistributionInPartsAndRestartsTheClient)
{
    StartServerAndLayOut(ServerUpdateKind, ResourcesWithPlugins, DistributionConfig());
    AddServerDistribution();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const QJsonObject restarted = RunUpdateAsTheClientDoes();

    ExpectUpdated(before, restarted, FServer.LogLines());
    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(
        ContainsInOrder(log, {"Updater is starting..", "Controller stopping...", "Update kind: 2",
                              "Update from server...", "Synchronize...", "Changed files: 6",
                              CopyLine(QStringLiteral("DemoReports.dll")),
                              CopyLine(QStringLiteral("MainController.exe")), CopyLine(PluginFile),
                              CopyLine(QStringLiteral("SERVINTF.DLL")), CopyLine(BigFile),
                              "Start client: /USER:demo \"/NOTE:two words\" /ROOTPROCESS:" +
                                  QString::number(FClientPid) + " /AFTERUPDATE",
                              "Updater finished", "Connection closing...", "Connection close: ok"}))
        << log.join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Switching to update server..")))
        << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains("Ошибка")) << log.join('\n').toStdString();
}

// The same update over IIOP: the settings name the CORBA server, the installation carries the
// server-interface library that talks CORBA, and the reference server answers through its CORBA
// front-end. The program folder ends as over HTTP.
TEST_F(ServerUpdateRunTest, UnattendedUpdateOverCorbaEndsWithTheSameFolder)
{
    StartCorbaServerAndLayOut(ServerUpdateKind, ResourcesWithPlugins, DistributionConfig());
    AddServerDistribution();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const QJsonObject restarted = RunUpdateAsTheClientDoes();

    const QStringList serverLog = FServer.LogLines();
    ExpectUpdated(before, restarted, serverLog);
    ASSERT_FALSE(serverLog.isEmpty());
    for (const QString& line : serverLog)
        EXPECT_TRUE(line.contains(QStringLiteral(" via=corba "))) << line.toStdString();
    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(ContainsInOrder(log, {"Update from server...", "Synchronize...", "Changed files: 6",
                                      "Updater finished", "Connection close: ok"}))
        << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains("Ошибка")) << log.join('\n').toStdString();
}

// A part that the server spoils: the update fails on the big file after the files before it
// have been staged, and must leave the program folder exactly as it was.
struct TPartFault
{
    const char* Name;
    QByteArray Config;        // the server's fault switches
    QString Message;          // the error's display text
    QStringList LoggedBefore; // boot log lines of the failure before the error line
    QList<qint64> Offsets;    // the big file's parts asked for
};

void PrintTo(const TPartFault& AFault, std::ostream* AStream)
{
    *AStream << AFault.Name;
}

const TPartFault PartFaults[] = {
    {"part_size",
     "corrupt=part_size\ncorrupt_file=Viewer.dll\ncorrupt_offset=100000\n",
     QStringLiteral("Assertion failure: part_size 100001 of \"\\Viewer.dll\" at offset 100000 "
                    "differs from the 100000 bytes received"),
     {},
     {0, 100000}},
    {"bytes",
     "corrupt=bytes\ncorrupt_file=Viewer.dll\ncorrupt_offset=200000\n",
     QStringLiteral("Не удалось обновить файл: \\Viewer.dll"),
     {QStringLiteral("Не удалось обновить файл: \\Viewer.dll")},
     {0, 100000, 200000, 300000}},
};

class ServerUpdateFaultTest : public ServerUpdateRunTest,
                              public ::testing::WithParamInterface<TPartFault>
{};

TEST_P(ServerUpdateFaultTest, ShowsTheErrorLeavesTheFolderAsItWasAndRestartsTheClient)
{
    const TPartFault& fault = GetParam();
    StartServerAndLayOut(ServerUpdateKind, ResourcesWithPlugins,
                         DistributionConfig() + fault.Config);
    AddServerDistribution();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(2, QString());
    EXPECT_EQ(FUpdaterArguments, UpdaterSwitches());
    const QString box = WaitForNewAppWindow();
    ASSERT_FALSE(box.isEmpty()) << "no error box; boot log:\n"
                                << FSetup.BootLogLines().join('\n').toStdString();
    // The files staged before the failure are rolled back, the staged files and the new folder
    // removed, already while the box is up.
    const QString error = UpdateError + fault.Message;
    ExpectRolledBackAndClientRestarted(box, before, error, RestartSwitches());
    const QStringList serverLog = FServer.LogLines();
    EXPECT_EQ(GetFileOffsets(serverLog, u'\\' + BigFile), fault.Offsets)
        << serverLog.join('\n').toStdString();

    const QStringList log = FSetup.BootLogLines();
    QStringList expected = {
        "Controller stopping...", "Update kind: 2",
        "Update from server...",  "Synchronize...",
        "Changed files: 6",       CopyLine(QStringLiteral("MainController.exe")),
        CopyLine(PluginFile),     CopyLine(QStringLiteral("SERVINTF.DLL")),
        CopyLine(BigFile)};
    expected << fault.LoggedBefore << error << "Updater finished"
             << "Connection close: ok";
    EXPECT_TRUE(ContainsInOrder(log, expected)) << log.join('\n').toStdString();
    EXPECT_EQ(log.count(error), 1);
}

INSTANTIATE_TEST_SUITE_P(ServerUpdateCorruptPart, ServerUpdateFaultTest,
                         ::testing::ValuesIn(PartFaults),
                         [](const ::testing::TestParamInfo<TPartFault>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

TEST_F(ServerUpdateRunTest, UpdateServerServesTheFilesAndTheMainSessionComesBack)
{
    // The update server serves the distribution; the main server has none, so a file task sent
    // there would fail. The main server hands out the update server's connection settings.
    TRefServerHarness updateServer;
    const QString updateFolder = FSetup.ServerFolder() + QStringLiteral("/update");
    const QString updateLogFile = updateFolder + QStringLiteral("/refserver.log");
    QString startError;
    ASSERT_TRUE(updateServer.StartProcess(
        FSetup.WriteServerConfigIn(updateFolder, ServerUpdateKind, QString(), ResourcesWithPlugins,
                                   DistributionConfig()),
        ServerLaunch(updateLogFile), startError))
        << startError.toStdString();
    WriteAll(FSetup.ServerFolder() + QStringLiteral("/update.ini"),
             TDemoSetup::SettingsFor(updateServer.Port()));
    StartServerAndLayOut(ServerUpdateKind, ResourcesWithPlugins, "update_server_ini=update.ini\n");
    AddServerDistribution();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const QJsonObject restarted = RunUpdateAsTheClientDoes();

    const QStringList updateLog = updateServer.LogLines();
    ExpectUpdated(before, restarted, updateLog);
    // The update server: an anonymous session of its own for the update's tasks, logged out when
    // the update is over.
    const QStringList login = TaskLines(updateLog, QStringLiteral("SESSIONPROVIDER.login"));
    const QStringList compare = TaskLines(updateLog, QStringLiteral("CLIENTUPDATE.compare_files"));
    ASSERT_EQ(login.size(), 1) << updateLog.join('\n').toStdString();
    ASSERT_EQ(compare.size(), 1) << updateLog.join('\n').toStdString();
    EXPECT_TRUE(login.first().endsWith(QStringLiteral(" -> ok")));
    EXPECT_LT(updateLog.indexOf(login.first()), updateLog.indexOf(compare.first()));
    const qint64 updateSession = SessionOf(compare.first());
    EXPECT_GT(updateSession, 0);
    EXPECT_TRUE(updateLog.last().contains(QStringLiteral("task=SESSIONPROVIDER.logout -> ok")))
        << updateLog.join('\n').toStdString();
    EXPECT_EQ(SessionOf(updateLog.last()), updateSession);
    EXPECT_EQ(TaskLines(updateLog, QStringLiteral("SESSIONPROVIDER.logout")).size(), 1);

    // The main server: the main session's requests before the update and its logout at the end,
    // and no file task at all.
    const QStringList mainLog = FServer.LogLines();
    ASSERT_EQ(mainLog.size(), 4) << mainLog.join('\n').toStdString();
    const qint64 mainSession = SessionOf(mainLog.at(2));
    EXPECT_GT(mainSession, 0);
    const QString mainRequest = QStringLiteral("job_process session=%1 task=%2 -> ok");
    EXPECT_EQ(
        mainLog,
        (QStringList{mainRequest.arg(0).arg("SESSIONPROVIDER.check_sessions_count"),
                     mainRequest.arg(0).arg("SESSIONPROVIDER.login"),
                     mainRequest.arg(mainSession).arg("CLIENTUPDATE.get_resource_description"),
                     mainRequest.arg(mainSession).arg("SESSIONPROVIDER.logout")}));

    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(ContainsInOrder(
        log, {"Controller stopping...", "Update kind: 2", "Update from server...",
              "Switching to update server..", "Open connection...", "Synchronize...",
              "Changed files: 6", CopyLine(BigFile), "Switching back to main server..",
              "Updater finished", "Connection closing...", "Connection close: ok"}))
        << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains("Ошибка")) << log.join('\n').toStdString();
}

// The server's error forms that the standard handlers deal with, through the program's own
// start-up: an ignorable error, a lost connection and the close-application error.

// An ignorable error on "compare_files": the error list dialog asks; "Да" sends the task again
// with the ignore marks of both cases and the update completes.
TEST_F(ServerUpdateRunTest, AnIgnoredErrorIsSentAgainWithItsIgnoreMarksAndTheUpdateCompletes)
{
    StartServerAndLayOut(ServerUpdateKind, ResourcesWithPlugins,
                         DistributionConfig() + IgnorableCompareFault);
    AddServerDistribution();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(2, QString());
    const QString dialog = WaitForNewAppWindow();
    ASSERT_FALSE(dialog.isEmpty()) << FSetup.BootLogLines().join('\n').toStdString();
    // "Да" is the dialog's default button.
    AnswerBox(dialog);
    const QJsonObject restarted = WaitForRestartedClient();
    WaitForUpdaterEnd();

    ExpectUpdated(before, restarted, FServer.LogLines(),
                  {"-> error code=77", "copy=5 delete=1 ignore=77:A,77:B -> ok"});
    EXPECT_FALSE(FSetup.BootLogLines().join('\n').contains("Ошибка"));
}

// "Нет" in the same dialog: the update fails without a second request, the folder stays exactly
// as it was, and the client is started again after the error box.
TEST_F(ServerUpdateRunTest, AnErrorNotIgnoredFailsTheUpdateAndTheClientComesBack)
{
    StartServerAndLayOut(ServerUpdateKind, ResourcesWithPlugins,
                         DistributionConfig() + IgnorableCompareFault);
    AddServerDistribution();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(2, QString());
    const QString dialog = WaitForNewAppWindow();
    ASSERT_FALSE(dialog.isEmpty()) << FSetup.BootLogLines().join('\n').toStdString();
    AnswerBox(dialog, QStringLiteral("Escape"));
    const QString box = WaitForNewAppWindow({dialog});
    ASSERT_FALSE(box.isEmpty()) << FSetup.BootLogLines().join('\n').toStdString();
    ExpectRolledBackAndClientRestarted(
        box, before, UpdateError + QStringLiteral("Operation aborted"), RestartSwitches());

    const QStringList serverLog = FServer.LogLines();
    const QStringList compare = TaskLines(serverLog, QStringLiteral("CLIENTUPDATE.compare_files"));
    ASSERT_EQ(compare.size(), 1) << serverLog.join('\n').toStdString();
    EXPECT_TRUE(compare.first().endsWith(QStringLiteral("-> error code=77")));
    EXPECT_TRUE(RequestedFiles(serverLog).isEmpty());
}

// The server stopped in the middle of the downloads: the program asks whether to reconnect;
// while it asks, the server comes back on its port (with its sessions), "Да" sends the failed
// request again and the update completes.
TEST_F(ServerUpdateRunTest, AServerGoneDuringTheDownloadsIsReconnectedOnRequest)
{
    // Each part takes a while, so that the server can be stopped between two of them.
    StartServerAndLayOut(ServerUpdateKind, ResourcesWithPlugins,
                         DistributionConfig() + "part_delay_ms=200\n");
    AddServerDistribution();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(2, QString());
    ASSERT_TRUE(WaitUntil(
        [&] { return !GetFileOffsets(FServer.LogLines(), u'\\' + BigFile).isEmpty(); }, LongWait))
        << FSetup.BootLogLines().join('\n').toStdString();
    FServer.Stop();

    const QString question = WaitForNewAppWindow();
    ASSERT_FALSE(question.isEmpty()) << FSetup.BootLogLines().join('\n').toStdString();
    EXPECT_TRUE(FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).isEmpty());
    QString error;
    // Back on the port the client knows.
    ASSERT_TRUE(FServer.Restart(error)) << error.toStdString();
    // "Да" is the question's default button.
    AnswerBox(question);
    const QJsonObject restarted = WaitForRestartedClient();
    WaitForUpdaterEnd();

    ExpectUpdated(before, restarted, FServer.LogLines());
    EXPECT_FALSE(FSetup.BootLogLines().join('\n').contains("Ошибка"))
        << FSetup.BootLogLines().join('\n').toStdString();
}

// The close-application error (code 8) on "compare_files": the program ends within seconds, with
// its closing lines and the session closed, without a box, without touching the folder and
// without starting the client.
TEST_F(ServerUpdateRunTest, TheCloseApplicationErrorEndsTheProgramWithItsClosingLines)
{
    StartServerAndLayOut(ServerUpdateKind, ResourcesWithPlugins,
                         DistributionConfig() +
                             "[task CLIENTUPDATE.compare_files]\nfault=error\nfault_code=8\n"
                             "fault_message=Сервер закрывает клиентов.\n");
    AddServerDistribution();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(2, QString());
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !TaskLines(FServer.LogLines(), QStringLiteral("CLIENTUPDATE.compare_files"))
                        .isEmpty();
        },
        LongWait));
    EXPECT_TRUE(WaitUntil([&] { return !IsProcessAlive(FUpdaterPid); }, 10s))
        << "the updater still runs; boot log:\n"
        << FSetup.BootLogLines().join('\n').toStdString();

    EXPECT_TRUE(AppWindows().isEmpty());
    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
    EXPECT_TRUE(FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).isEmpty());
    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(
        ContainsInOrder(log, {"Synchronize...", "Application closed by the server",
                              "Start client: skipped, the application was closed",
                              "Updater finished", "Connection closing...", "Connection close: ok"}))
        << log.join('\n').toStdString();
    const QStringList serverLog = FServer.LogLines();
    EXPECT_TRUE(serverLog.last().contains(QStringLiteral("task=SESSIONPROVIDER.logout -> ok")))
        << serverLog.join('\n').toStdString();
}

// The same error while the settings window runs the update ("OK"): the window goes and the
// program ends with its closing lines; the update it was running failed and was rolled back,
// which its exit code says.
TEST_F(ServerUpdateRunTest, TheCloseApplicationErrorEndsTheSettingsWindowToo)
{
    StartServerAndLayOut(ServerUpdateKind, ResourcesWithPlugins,
                         DistributionConfig() +
                             "[task CLIENTUPDATE.compare_files]\nfault=error\nfault_code=8\n");
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartUpdater(FUpdater, {});
    const QString window = WaitForNewAppWindow();
    ASSERT_FALSE(window.isEmpty()) << FSetup.BootLogLines().join('\n').toStdString();
    // "OK" is the default button: the remote kind needs no path.
    FWindows->PressKey(window, QStringLiteral("Return"));
    ASSERT_TRUE(FUpdater.waitForFinished(10000)) << "the updater still runs; boot log:\n"
                                                 << FSetup.BootLogLines().join('\n').toStdString();
    EXPECT_EQ(FUpdater.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FUpdater.exitCode(), 2);
    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(
        ContainsInOrder(log, {"Synchronize...", "Application closed by the server",
                              "Updater finished", "Connection closing...", "Connection close: ok"}))
        << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains("Start client")) << log.join('\n').toStdString();
}

} // namespace
