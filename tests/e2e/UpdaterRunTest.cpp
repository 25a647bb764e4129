// The built "updater.exe" as the client starts it, end to end: a separate process on an X server
// of its own (Xvfb), against the reference server on a free loopback port, in a program folder
// laid out from the demo distribution (DemoSetup.h). What is checked is what a user and the
// client see: the program folder, the boot log, the windows and the restarted client's switches.

#include "DemoSetup.h"
#include "Polling.h"
#include "RefServerProcess.h"
#include "XWindows.h"
#include "XvfbDisplay.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>

namespace {

using namespace std::chrono_literals;
using E2e::LongWait;
using E2e::StepWait;
using E2e::WaitUntil;

// The caption of the program's message boxes and of its settings window.
const QString AppTitle = QStringLiteral("Обновление клиентской части");

// The client's own switches, one of them with a blank, which must come back unchanged.
const QStringList ClientSwitches = {QStringLiteral("/USER:demo"),
                                    QStringLiteral("/NOTE:two words")};

// The demo resources plus plug-ins in a subfolder, for the run that fails half-way.
const QByteArray ResourcesWithPlugins =
    "<RESOURCELIST CAPTION=\"Клиент\">\n"
    "  <RESOURCE>\n"
    "    <RESOURCE NAME=\"INI\" CAPTION=\"Настройки соединения\" REQUIRED=\"1\">\n"
    "      <ITEM><ITEM PATH=\"Vyr2Clnt.ini\"/></ITEM>\n"
    "    </RESOURCE>\n"
    "    <RESOURCE NAME=\"UPDATER\" CAPTION=\"Программа обновления\" REQUIRED=\"1\">\n"
    "      <ITEM><ITEM PATH=\"updater.exe\"/></ITEM>\n"
    "    </RESOURCE>\n"
    "    <RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">\n"
    "      <ITEM>\n"
    "        <ITEM PATH=\"MainController.exe\"/>\n"
    "        <ITEM PATH=\"*.dll\"/>\n"
    "        <ITEM PATH=\"plugins\\*.dll\"/>\n"
    "      </ITEM>\n"
    "    </RESOURCE>\n"
    "  </RESOURCE>\n"
    "</RESOURCELIST>\n";

// True when ALines holds AExpected in this order, other lines in between allowed.
bool ContainsInOrder(const QStringList& ALines, const QStringList& AExpected)
{
    qsizetype next = 0;
    for (const QString& line : ALines) {
        if (next < AExpected.size() && line == AExpected.at(next))
            ++next;
    }
    return next == AExpected.size();
}

class UpdaterRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(TXWindows::IsAvailable(error)) << error.toStdString();
        ASSERT_TRUE(FDisplay.Start(error)) << error.toStdString();
        FWindows = std::make_unique<TXWindows>(FDisplay.Name());
    }

    void TearDown() override
    {
        // Whatever a failed test left running: the clients and updaters it started.
        for (const pid_t pid : FSetup.RecordedProcesses()) {
            if (IsProcessAlive(pid))
                ::kill(pid, SIGKILL);
        }
        if (FUpdater.state() != QProcess::NotRunning) {
            FUpdater.kill();
            FUpdater.waitForFinished(-1);
        }
        const QStringList reports = FSetup.SanitizerReports();
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    }

    // Starts the reference server handing out AUpdateKind with the share; the standard world
    // laid out around its port.
    void StartServerAndLayOut(const QString& AUpdateKind = QStringLiteral("1"),
                              const QByteArray& AResources = {})
    {
        QString error;
        const QString config =
            FSetup.WriteServerConfig(AUpdateKind, FSetup.ShareFolder(), AResources);
        ASSERT_TRUE(
            FServer.Start(QStringLiteral(REFSERVER_EXE), config, FSetup.ServerLogFile(), error))
            << error.toStdString();
        LayOut(TDemoSetup::SettingsFor(FServer.Port()));
    }

    void LayOut(const QByteArray& ASettings)
    {
        FSetup.LayOutDistribution(ASettings);
        FSetup.LayOutInstallation(ASettings, QStringLiteral(UPDATER_EXE));
    }

    QProcessEnvironment Environment() const { return FSetup.Environment(FDisplay.Name()); }

    // Starts the outdated client, which starts the updater as a client does and ends
    // AClientSeconds later; waits for its record of the updater it started.
    void StartClientThatStartsTheUpdater(int AClientSeconds)
    {
        QProcess client;
        QProcessEnvironment environment = Environment();
        environment.insert(QStringLiteral("DEMOCLIENT_UPDATE"), QString::number(AClientSeconds));
        environment.insert(QStringLiteral("DEMOCLIENT_SHARE"), FSetup.ShareFolder());
        client.setProcessEnvironment(environment);
        client.setProgram(FSetup.ProgramFile(QStringLiteral("MainController.exe")));
        client.setArguments(ClientSwitches);
        client.setStandardOutputFile(QProcess::nullDevice());
        qint64 pid = 0;
        ASSERT_TRUE(client.startDetached(&pid));
        FClientPid = static_cast<pid_t>(pid);
        ASSERT_TRUE(WaitUntil([&] { return !FSetup.Records(QStringLiteral("updater")).isEmpty(); }))
            << "the client started no updater";
        const QJsonObject started = FSetup.Records(QStringLiteral("updater")).first();
        FUpdaterPid = RecordPid(started, QStringLiteral("updater_pid"));
        FUpdaterArguments = RecordArguments(started);
    }

    // Starts updater.exe directly with AArguments, as a child whose exit code is seen.
    void StartUpdater(QProcess& AProcess, const QStringList& AArguments)
    {
        AProcess.setProcessEnvironment(Environment());
        AProcess.start(FSetup.ProgramFile(QStringLiteral("updater.exe")), AArguments);
        ASSERT_TRUE(AProcess.waitForStarted(static_cast<int>(StepWait.count())));
    }

    // The restarted client's start record; fails the test when none comes in time.
    QJsonObject WaitForRestartedClient()
    {
        EXPECT_TRUE(WaitUntil(
            [&] { return !FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).isEmpty(); }, LongWait))
            << "the client was not started again; boot log:\n"
            << FSetup.BootLogLines().join('\n').toStdString();
        const QList<QJsonObject> restarted = FSetup.StartsWith(QStringLiteral("/AFTERUPDATE"));
        return restarted.isEmpty() ? QJsonObject() : restarted.first();
    }

    // Waits until the updater the client started has ended.
    void WaitForUpdaterEnd()
    {
        EXPECT_TRUE(WaitUntil([&] { return !IsProcessAlive(FUpdaterPid); }, LongWait))
            << "the updater did not end";
    }

    // The program's windows now: those titled AppTitle.
    QStringList AppWindows() const { return FWindows->Find(AppTitle); }

    // Waits for exactly one window titled AppTitle that is not in AKnown and returns it (empty
    // when none came).
    QString WaitForNewAppWindow(const QStringList& AKnown = {}) const
    {
        QString found;
        WaitUntil(
            [&] {
                for (const QString& window : AppWindows()) {
                    if (!AKnown.contains(window))
                        found = window;
                }
                return !found.isEmpty();
            },
            LongWait);
        return found;
    }

    // Answers the box AWindow with Enter and waits until it is gone. A key pressed before the
    // box takes input is lost, so the key is pressed again while the box stays; but only after
    // a pause, so that a second key never reaches the window that comes after the box.
    void AnswerBox(const QString& AWindow) const
    {
        const bool closed = WaitUntil(
            [&] {
                if (!AppWindows().contains(AWindow))
                    return true;
                FWindows->PressKey(AWindow, QStringLiteral("Return"));
                return WaitUntil([&] { return !AppWindows().contains(AWindow); }, 5s);
            },
            StepWait);
        EXPECT_TRUE(closed) << "the box did not close";
    }

    // The program folder as the standard update leaves it: the 5.2 client (keeping the old
    // file's mode) and the new library from the share, the dropped library gone, the rest as
    // ABefore had it.
    TFolderSnapshot UpdatedFolder(const TFolderSnapshot& ABefore) const
    {
        const TFolderSnapshot share = TakeFolderSnapshot(FSetup.ShareFolder());
        TFolderSnapshot expected = ABefore;
        expected[QStringLiteral("MainController.exe")].Content =
            share.value(QStringLiteral("MainController.exe")).Content;
        expected[QStringLiteral("DemoReports.dll")] =
            share.value(QStringLiteral("DemoReports.dll"));
        expected.remove(QStringLiteral("LegacyReports.dll"));
        return expected;
    }

    // The switches the client gets back: those the updater was started with, less
    // "/UPDATEMODE", plus "/AFTERUPDATE".
    QStringList RestartSwitches() const
    {
        return ClientSwitches +
               QStringList{QStringLiteral("/ROOTPROCESS:") + QString::number(FClientPid),
                           QStringLiteral("/UPDATESHAREPATH:") + FSetup.ShareFolder(),
                           QStringLiteral("/AFTERUPDATE")};
    }

    TDemoSetup FSetup;
    TXvfbDisplay FDisplay;
    std::unique_ptr<TXWindows> FWindows;
    TRefServerProcess FServer;
    QProcess FUpdater;
    pid_t FClientPid = 0;
    pid_t FUpdaterPid = 0;
    QStringList FUpdaterArguments;
};

TEST_F(UpdaterRunTest, UnattendedShareUpdateWaitsForTheClientUpdatesAndStartsItAgain)
{
    StartServerAndLayOut();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(3);
    const QStringList updaterSwitches = {
        QStringLiteral("/ROOTPROCESS:") + QString::number(FClientPid),
        QStringLiteral("/UPDATEMODE"), "/UPDATESHAREPATH:" + FSetup.ShareFolder()};
    EXPECT_EQ(FUpdaterArguments, ClientSwitches + updaterSwitches);
    // Nothing may change while the client runs. A snapshot counts when the client still ran
    // after it was taken.
    int checks = 0;
    WaitUntil(
        [&] {
            const TFolderSnapshot now = TakeFolderSnapshot(FSetup.ProgramFolder());
            if (!IsProcessAlive(FClientPid))
                return true;
            const QStringList differences = SnapshotDifferences(before, now);
            EXPECT_TRUE(differences.isEmpty())
                << "changed while the client ran: " << differences.join(", ").toStdString();
            ++checks;
            return !differences.isEmpty();
        },
        LongWait);
    EXPECT_GT(checks, 0);

    const QJsonObject restarted = WaitForRestartedClient();
    WaitForUpdaterEnd();

    EXPECT_EQ(restarted.value("version").toString(), "5.2.0.0");
    EXPECT_EQ(RecordArguments(restarted), RestartSwitches());
    const QStringList differences =
        SnapshotDifferences(UpdatedFolder(before), TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();

    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(ContainsInOrder(log, {"Updater is starting..", "Controller stopping...",
                                      "Update kind: 1", "Копируется файл: DemoReports.dll",
                                      "Копируется файл: MainController.exe",
                                      "Удаляется файл: LegacyReports.dll", "Updater finished",
                                      "Connection closing...", "Connection close: ok"}))
        << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains("Ошибка")) << log.join('\n').toStdString();
    // One client run before the update, one after it.
    EXPECT_EQ(FSetup.Records(QStringLiteral("start")).size(), 2);
}

TEST_F(UpdaterRunTest, FailedUpdateShowsTheErrorRollsBackAndStartsTheClientAgain)
{
    StartServerAndLayOut(QStringLiteral("1"), ResourcesWithPlugins);
    // A plug-in of the distribution whose folder cannot be made: a file holds its name. The
    // two files before it in key order are staged by then and must be rolled back.
    QDir().mkpath(FSetup.ShareFile(QStringLiteral("plugins")));
    QFile plugin(FSetup.ShareFile(QStringLiteral("plugins/Chart.dll")));
    ASSERT_TRUE(plugin.open(QIODevice::WriteOnly) && plugin.write("chart plug-in\n") > 0);
    plugin.close();
    QFile blocker(FSetup.ProgramFile(QStringLiteral("plugins")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly) && blocker.write("not a folder\n") > 0);
    blocker.close();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(2);
    const QString box = WaitForNewAppWindow();
    ASSERT_FALSE(box.isEmpty()) << "no error box; boot log:\n"
                                << FSetup.BootLogLines().join('\n').toStdString();
    // While the box is up the client is not back yet, and the folder is as it was.
    EXPECT_TRUE(FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).isEmpty());
    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
    const QString error = QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: "
                                         "Не удалось обновить файл: plugins\\Chart.dll");
    EXPECT_TRUE(FSetup.BootLogLines().contains(error))
        << FSetup.BootLogLines().join('\n').toStdString();

    AnswerBox(box);
    const QJsonObject restarted = WaitForRestartedClient();
    WaitForUpdaterEnd();

    EXPECT_EQ(restarted.value("version").toString(), "5.1.0.0");
    EXPECT_EQ(RecordArguments(restarted), RestartSwitches());
    const QStringList after =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(after.isEmpty()) << after.join('\n').toStdString();
    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(ContainsInOrder(log, {"Controller stopping...", "Update kind: 1",
                                      "Копируется файл: MainController.exe",
                                      "Копируется файл: plugins\\Chart.dll", error,
                                      "Updater finished", "Connection close: ok"}))
        << log.join('\n').toStdString();
    EXPECT_EQ(log.count(error), 1);
}

TEST_F(UpdaterRunTest, SecondUpdaterEndsAtOnceWithoutAWordAndTheFirstGoesOn)
{
    StartServerAndLayOut();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());
    // A client that stays until it is told to end: the first updater waits for it.
    StartClientThatStartsTheUpdater(900);
    ASSERT_TRUE(WaitUntil(
        [&] { return FSetup.BootLogLines().contains(QStringLiteral("Controller stopping...")); },
        LongWait))
        << FSetup.BootLogLines().join('\n').toStdString();
    const QStringList logBefore = FSetup.BootLogLines();

    QProcess second;
    StartUpdater(second, {QStringLiteral("/UPDATEMODE"),
                          QStringLiteral("/ROOTPROCESS:") + QString::number(FClientPid)});
    ASSERT_TRUE(second.waitForFinished(static_cast<int>(StepWait.count())));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(FSetup.BootLogLines(), logBefore);
    EXPECT_TRUE(AppWindows().isEmpty());
    EXPECT_TRUE(IsProcessAlive(FUpdaterPid));
    EXPECT_TRUE(SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder())).isEmpty());

    ::kill(FClientPid, SIGTERM);
    const QJsonObject restarted = WaitForRestartedClient();
    WaitForUpdaterEnd();
    EXPECT_EQ(restarted.value("version").toString(), "5.2.0.0");
    EXPECT_EQ(FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).size(), 1);
    EXPECT_EQ(FSetup.BootLogLines().count(QStringLiteral("Updater is starting..")), 1);
    const QStringList differences =
        SnapshotDifferences(UpdatedFolder(before), TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
}

TEST_F(UpdaterRunTest, MissingSettingsFileEndsWithOneErrorLineAndExitCodeOne)
{
    LayOut(QByteArray()); // no "Vyr2Clnt.ini" in the program folder
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartUpdater(FUpdater, {QStringLiteral("/UPDATEMODE")});
    // The error that ends the start-up is shown in a box; the process ends once it is answered.
    const QString box = WaitForNewAppWindow();
    ASSERT_FALSE(box.isEmpty()) << "no error box";
    AnswerBox(box);
    ASSERT_TRUE(FUpdater.waitForFinished(static_cast<int>(LongWait.count())));

    EXPECT_EQ(FUpdater.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FUpdater.exitCode(), 1);
    const QString message = "ENError: Не найден файл параметров \"" +
                            FSetup.ProgramFile(QStringLiteral("Vyr2Clnt.ini")) + '"';
    EXPECT_EQ(FSetup.BootLogLines(), QStringList({"Updater is starting..", message}));
    EXPECT_TRUE(QString::fromLocal8Bit(FUpdater.readAllStandardError()).contains(message));
    EXPECT_TRUE(SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder())).isEmpty());
}

TEST_F(UpdaterRunTest, UnreachableServerShowsTheConnectionErrorThenTheSettingsWindow)
{
    // A port that was just free: the server is stopped before the updater starts.
    StartServerAndLayOut();
    FServer.Stop();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartUpdater(FUpdater, {QStringLiteral("/UPDATEMODE")});
    const QString box = WaitForNewAppWindow();
    ASSERT_FALSE(box.isEmpty()) << "no connection error box";
    // The settings window comes only after the box.
    EXPECT_EQ(AppWindows(), QStringList{box});
    AnswerBox(box);

    const QString settings = WaitForNewAppWindow({box});
    ASSERT_FALSE(settings.isEmpty()) << "no settings window";
    EXPECT_FALSE(AppWindows().contains(box));
    EXPECT_EQ(FUpdater.state(), QProcess::Running);

    // No update ran by itself.
    EXPECT_TRUE(SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder())).isEmpty());
    EXPECT_FALSE(FSetup.BootLogLines().contains(QStringLiteral("Controller stopping...")));
    EXPECT_TRUE(FSetup.Records().isEmpty());

    // The end of the session closes the window and the program.
    FUpdater.terminate();
    ASSERT_TRUE(FUpdater.waitForFinished(static_cast<int>(LongWait.count())));
    EXPECT_EQ(FUpdater.exitStatus(), QProcess::NormalExit);
    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(ContainsInOrder(log, {"Updater is starting..", "System shutdown signal received.",
                                      "Connection closing...", "Connection close: ok"}))
        << log.join('\n').toStdString();
}

TEST_F(UpdaterRunTest, TheEndOfTheSessionWhileTheConnectionErrorIsShownEndsTheProgram)
{
    StartServerAndLayOut();
    FServer.Stop();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartUpdater(FUpdater, {QStringLiteral("/UPDATEMODE")});
    const QString box = WaitForNewAppWindow();
    ASSERT_FALSE(box.isEmpty()) << "no connection error box";
    // The box is not answered: the session manager ends the session under it.
    FUpdater.terminate();
    ASSERT_TRUE(FUpdater.waitForFinished(static_cast<int>(LongWait.count())))
        << "the program went on after the end of the session";
    EXPECT_EQ(FUpdater.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FUpdater.exitCode(), 0);

    const QStringList log = FSetup.BootLogLines();
    EXPECT_TRUE(
        ContainsInOrder(log, {"Updater is starting..", "System shutdown signal received.",
                              "Updater finished", "Connection closing...", "Connection close: ok"}))
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral(" successfully quitted.")).size(), 1);
    EXPECT_TRUE(SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder())).isEmpty());
    EXPECT_TRUE(FSetup.Records().isEmpty()) << "no client was started";
    // The clean-up ran: the private copy of the interface library is gone.
    QDirIterator runtime(FSetup.ProgramFolder() + QStringLiteral("/../runtime"), QDir::Files,
                         QDirIterator::Subdirectories);
    while (runtime.hasNext())
        EXPECT_FALSE(runtime.next().endsWith(QStringLiteral(".!!!")))
            << runtime.filePath().toStdString();
}

} // namespace
