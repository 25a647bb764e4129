/*
 * Holds the shared constants of the end-to-end tests and the steps of the updater fixture. SetUp
 * brings up a private X server before the window helper is made, so every later window lookup goes
 * to that display. The layout steps start a server process, then write settings that name its port
 * into both the distribution and the installation. The client step starts a detached client and
 * keeps the updater's pid and switches from the client's record, which the later waiting and
 * checking steps read. TearDown stops whatever is still running before it reads the sanitizer
 * reports.
 */
#include "UpdaterRunFixture.h"

#include <QFile>

#include "Polling.h"

#include <signal.h>

using namespace std::chrono_literals;
using E2e::LongWait;
using E2e::StepWait;
using E2e::WaitUntil;

const QString E2e::AppTitle = QStringLiteral("Обновление клиентской части");

const QStringList E2e::ClientSwitches = {QStringLiteral("/USER:demo"),
                                         QStringLiteral("/NOTE:two words")};

const QByteArray E2e::ResourcesWithPlugins =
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

// Greedy in-order match: each line moves on to the next expected entry only when it equals it. For
// lines {a, x, b} and expected {a, b}, next goes 0→1 at a, x is skipped, and b makes it 2, so the
// result is true. An empty AExpected is always found, and a repeated entry needs as many matching
// lines.
bool E2e::ContainsInOrder(const QStringList& ALines, const QStringList& AExpected)
{
    qsizetype next = 0;
    for (const QString& line : ALines) {
        if (next < AExpected.size() && line == AExpected.at(next))
            ++next;
    }
    return next == AExpected.size();
}

void UpdaterRunFixture::SetUp()
{
    QString error;
    // The ASSERTs end SetUp, and so the test, before any window work when the X tools or the
    // display cannot be had.
    ASSERT_TRUE(TXWindows::IsAvailable(error)) << error.toStdString();
    ASSERT_TRUE(FDisplay.Start(error)) << error.toStdString();
    // FWindows is made only after the display has started, so it gets a display name that is
    // valid.
    FWindows = std::make_unique<TXWindows>(FDisplay.Name());
}

void UpdaterRunFixture::TearDown()
{
    // Whatever a failed test left running: the clients and updaters it started.
    FSetup.KillRecordedProcesses();
    if (FUpdater.state() != QProcess::NotRunning) {
        FUpdater.kill();
        // Waits without a limit, so the QProcess member is not destroyed while its process still
        // runs.
        FUpdater.waitForFinished(-1);
    }
    const QStringList reports = FSetup.SanitizerReports();
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
}

void UpdaterRunFixture::StartServerAndLayOut(const QString& AUpdateKind,
                                             const QByteArray& AResources,
                                             const QByteArray& AExtraConfig)
{
    QString error;
    const QString config =
        FSetup.WriteServerConfig(AUpdateKind, FSetup.ShareFolder(), AResources, AExtraConfig);
    // The config names the share, the update kind and the resources, so it must be written before
    // the server starts.
    ASSERT_TRUE(FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile()), error))
        << error.toStdString();
    // The settings are built from the port the server actually got, and they are laid out only
    // once the server runs.
    LayOut(TDemoSetup::SettingsFor(FServer.Port()));
}

void UpdaterRunFixture::StartCorbaServerAndLayOut(const QString& AUpdateKind,
                                                  const QByteArray& AResources,
                                                  const QByteArray& AExtraConfig)
{
    QString error;
    const QString config =
        FSetup.WriteServerConfig(AUpdateKind, FSetup.ShareFolder(), AResources, AExtraConfig);
    ASSERT_TRUE(FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile(), 0, true), error))
        << error.toStdString();
    // A CORBA port of 0 ends the test here, before any settings could name it.
    ASSERT_GT(FServer.CorbaPort(), 0);
    LayOut(TDemoSetup::CorbaSettingsFor(FServer.CorbaPort()));
    // Runs after LayOut, so the CORBA library is put into the installation that LayOut has just
    // written.
    FSetup.InstallCorbaLibrary();
}

void UpdaterRunFixture::LayOut(const QByteArray& ASettings)
{
    FSetup.LayOutDistribution(ASettings);
    // The same settings go into both folders; UPDATER_EXE is the built program that is copied into
    // the installation.
    FSetup.LayOutInstallation(ASettings, QStringLiteral(UPDATER_EXE));
}

void UpdaterRunFixture::StartClientThatStartsTheUpdater(int AClientSeconds, const QString& AShare)
{
    QProcess client;
    QProcessEnvironment environment = Environment();
    // The client reads how long it runs, and the optional share it passes on, from its
    // environment, not from its switches.
    environment.insert(QStringLiteral("DEMOCLIENT_UPDATE"), QString::number(AClientSeconds));
    if (!AShare.isEmpty())
        environment.insert(QStringLiteral("DEMOCLIENT_SHARE"), AShare);
    client.setProcessEnvironment(environment);
    client.setProgram(FSetup.ProgramFile(QStringLiteral("MainController.exe")));
    client.setArguments(E2e::ClientSwitches);
    client.setStandardOutputFile(QProcess::nullDevice());
    qint64 pid = 0;
    // Started detached, so the client is not a child of this process; its pid is kept for liveness
    // checks and for the restart switches.
    ASSERT_TRUE(client.startDetached(&pid));
    FClientPid = static_cast<pid_t>(pid);
    // Only the first "updater" record is read: its pid is what WaitForUpdaterEnd polls and its
    // arguments are what tests compare.
    ASSERT_TRUE(WaitUntil([&] { return !FSetup.Records(QStringLiteral("updater")).isEmpty(); }))
        << "the client started no updater";
    const QJsonObject started = FSetup.Records(QStringLiteral("updater")).first();
    FUpdaterPid = RecordPid(started, QStringLiteral("updater_pid"));
    FUpdaterArguments = RecordArguments(started);
}

void UpdaterRunFixture::StartUpdater(QProcess& AProcess, const QStringList& AArguments)
{
    AProcess.setProcessEnvironment(Environment());
    AProcess.start(FSetup.ProgramFile(QStringLiteral("updater.exe")), AArguments);
    // The step wait's count is taken as milliseconds by Qt.
    ASSERT_TRUE(AProcess.waitForStarted(static_cast<int>(StepWait.count())));
}

QJsonObject UpdaterRunFixture::WaitForRestartedClient()
{
    // Uses EXPECT, not ASSERT, so that the empty object below is still returned and the caller's
    // own checks then fail on its fields.
    EXPECT_TRUE(WaitUntil(
        [&] { return !FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).isEmpty(); }, LongWait))
        << "the client was not started again; boot log:\n"
        << FSetup.BootLogLines().join('\n').toStdString();
    const QList<QJsonObject> restarted = FSetup.StartsWith(QStringLiteral("/AFTERUPDATE"));
    return restarted.isEmpty() ? QJsonObject() : restarted.first();
}

void UpdaterRunFixture::WaitForUpdaterEnd()
{
    EXPECT_TRUE(WaitUntil([&] { return !IsProcessAlive(FUpdaterPid); }, LongWait))
        << "the updater did not end";
}

QString UpdaterRunFixture::WaitForNewAppWindow(const QStringList& AKnown) const
{
    QString found;
    // found is set again on each poll: when several new windows are up, the last one in AppWindows
    // order is returned, and it stays empty if LongWait runs out.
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

void UpdaterRunFixture::AnswerBox(const QString& AWindow, const QString& AKey) const
{
    // Each outer round presses the key only while the box is still there, then waits up to 5 s for
    // it to go. That inner wait is the pause between two presses, and the outer loop gives up
    // after StepWait.
    const bool closed = WaitUntil(
        [&] {
            if (!AppWindows().contains(AWindow))
                return true;
            FWindows->PressKey(AWindow, AKey);
            return WaitUntil([&] { return !AppWindows().contains(AWindow); }, 5s);
        },
        StepWait);
    EXPECT_TRUE(closed) << "the box did not close";
}

void UpdaterRunFixture::ExpectRolledBackAndClientRestarted(const QString& ABox,
                                                           const TFolderSnapshot& ABefore,
                                                           const QString& AError,
                                                           const QStringList& ARestartSwitches)
{
    // Checked while the box is still up: no client has come back yet and the folder is already as
    // it was before.
    EXPECT_TRUE(FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).isEmpty());
    const QStringList whileShown =
        SnapshotDifferences(ABefore, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(whileShown.isEmpty()) << whileShown.join('\n').toStdString();
    EXPECT_TRUE(FSetup.BootLogLines().contains(AError))
        << FSetup.BootLogLines().join('\n').toStdString();

    // The box is answered before waiting, since the client and the updater come back only after
    // that.
    AnswerBox(ABox);
    const QJsonObject restarted = WaitForRestartedClient();
    WaitForUpdaterEnd();

    EXPECT_EQ(restarted.value("version").toString(), "5.1.0.0");
    EXPECT_EQ(RecordArguments(restarted), ARestartSwitches);
    const QStringList after =
        SnapshotDifferences(ABefore, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(after.isEmpty()) << after.join('\n').toStdString();
}
