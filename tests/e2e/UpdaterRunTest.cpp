// The built "updater.exe" as the client starts it, end to end: a separate process on an X server
// of its own (Xvfb), against the reference server on a free loopback port, in a program folder
// laid out from the demo distribution (DemoSetup.h). What is checked is what a user and the
// client see: the program folder, the boot log, the windows and the restarted client's switches.

#include "UpdaterRunFixture.h"

#include "Polling.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

using E2e::ClientSwitches;
using E2e::ContainsInOrder;
using E2e::LongWait;
using E2e::ResourcesWithPlugins;
using E2e::StepWait;
using E2e::WaitUntil;

class UpdaterRunTest : public UpdaterRunFixture
{
protected:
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
    // Starts the updater unattended against a server that was just stopped (its port was free a
    // moment ago) and returns the connection error box it shows (empty when none came); ABefore
    // gets the program folder as it was before the start.
    QString StartAgainstStoppedServer(TFolderSnapshot& ABefore)
    {
        StartServerAndLayOut();
        FServer.Stop();
        ABefore = TakeFolderSnapshot(FSetup.ProgramFolder());
        StartUpdater(FUpdater, {QStringLiteral("/UPDATEMODE")});
        return WaitForNewAppWindow();
    }

    QStringList RestartSwitches() const
    {
        return ClientSwitches +
               QStringList{QStringLiteral("/ROOTPROCESS:") + QString::number(FClientPid),
                           QStringLiteral("/UPDATESHAREPATH:") + FSetup.ShareFolder(),
                           QStringLiteral("/AFTERUPDATE")};
    }
};

TEST_F(UpdaterRunTest, UnattendedShareUpdateWaitsForTheClientUpdatesAndStartsItAgain)
{
    StartServerAndLayOut();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    StartClientThatStartsTheUpdater(3, FSetup.ShareFolder());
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

    StartClientThatStartsTheUpdater(2, FSetup.ShareFolder());
    const QString box = WaitForNewAppWindow();
    ASSERT_FALSE(box.isEmpty()) << "no error box; boot log:\n"
                                << FSetup.BootLogLines().join('\n').toStdString();
    const QString error = QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: "
                                         "Не удалось обновить файл: plugins\\Chart.dll");
    ExpectRolledBackAndClientRestarted(box, before, error, RestartSwitches());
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
    StartClientThatStartsTheUpdater(900, FSetup.ShareFolder());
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
    // The exit code of another updater running.
    EXPECT_EQ(second.exitCode(), 4);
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
    TFolderSnapshot before;
    const QString box = StartAgainstStoppedServer(before);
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
    TFolderSnapshot before;
    const QString box = StartAgainstStoppedServer(before);
    ASSERT_FALSE(box.isEmpty()) << "no connection error box";
    // The box is not answered: the session manager ends the session under it.
    FUpdater.terminate();
    ASSERT_TRUE(FUpdater.waitForFinished(static_cast<int>(LongWait.count())))
        << "the program went on after the end of the session";
    EXPECT_EQ(FUpdater.exitStatus(), QProcess::NormalExit);
    // The exit code of a server that could not be reached, with no update after it.
    EXPECT_EQ(FUpdater.exitCode(), 3);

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
