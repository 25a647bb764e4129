// The built program updater.exe, run as a process of its own on the offscreen platform, with its
// data, settings and private temporary folders inside a test folder.

#include "ControlServer.h"
#include "app/LibraryCopy.h"
#include "app/UpdaterMutex.h"
#include "common/FileVersionInfo.h"
#include "platform/NamedMutex.h"
#include "support/BootLogCapture.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QString UpdaterExe = QStringLiteral(UPDATER_EXE);
const QString SampleLibraryA = QStringLiteral(SAMPLE_LIBRARY_A);
// Copied as "MainController.exe": writes its arguments, each ended by a NUL, to "argv.txt".
const QString ClientStandIn = QStringLiteral(CLIENT_STAND_IN);

struct TRunResult
{
    bool Finished = false;
    int ExitCode = -1;
    QString Out;
    QString Err;
};

class UpdaterProcessTest : public ::testing::Test
{
protected:
    UpdaterProcessTest()
    {
        QDir().mkpath(Runtime());
        QFile::setPermissions(Runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(Program());
        // This process sees the child's private temporary folder, to hold the updater mutex.
        FEnvironment.Set("XDG_RUNTIME_DIR", Runtime());
    }

    QString Program() const { return FRoot.PathOf(QStringLiteral("program")); }
    QString Runtime() const { return FRoot.PathOf(QStringLiteral("runtime")); }
    QString BootLogFile() const
    {
        return FRoot.PathOf(QStringLiteral("data/ClientUpdater/ClientLog/VyrBoot.log"));
    }
    QStringList BootLog() const { return BootLogCapture::ReadLines(BootLogFile()); }

    // The built program, copied into the program folder under AName.
    QString Install(const QString& AName = QStringLiteral("updater.exe")) const
    {
        const QString target = Program() + QLatin1Char('/') + AName;
        EXPECT_TRUE(QFile::copy(UpdaterExe, target));
        return target;
    }

    TRunResult Run(const QString& AProgram, const QStringList& AArguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), FRoot.PathOf(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           FRoot.PathOf(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(FRoot.Path());
        process.start(AProgram, AArguments);
        TRunResult result;
        // A generous bound only against a program that hangs; nothing here measures speed.
        result.Finished = process.waitForFinished(60000);
        if (!result.Finished) {
            process.kill();
            process.waitForFinished();
        }
        result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.Out = QString::fromUtf8(process.readAllStandardOutput());
        result.Err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    void WriteSettings(const QByteArray& AContent) const
    {
        QFile settings(Program() + QStringLiteral("/Vyr2Clnt.ini"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(AContent);
    }

    TempFolder FRoot;
    EnvironmentGuard FEnvironment;
};

// True when AExpected appear in ALines in their order (other lines may come between them).
bool HasInOrder(const QStringList& ALines, const QStringList& AExpected)
{
    qsizetype next = 0;
    for (const QString& line : ALines) {
        if (next < AExpected.size() && line == AExpected.at(next))
            ++next;
    }
    return next == AExpected.size();
}

TEST_F(UpdaterProcessTest, HelpAndVersionAnswerBeforeAnythingElse)
{
    const QString program = Install();
    // The held updater mutex shows that the answers come before the start-up's first step.
    TNamedMutex mutex(UpdaterMutexName);
    ASSERT_TRUE(mutex.Create());

    const TRunResult help = Run(program, {QStringLiteral("/UPDATEMODE"), QStringLiteral("--help")});
    ASSERT_TRUE(help.Finished);
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.startsWith(QStringLiteral("Usage: updater.exe")))
        << help.Out.toStdString();
    for (const char* word : {"/UPDATEMODE", "/ROOTPROCESS", "/UPDATESHAREPATH", "/INI", "/PREFIX",
                             "/REGNAME", "/INSTANCE", "--version", "Exit codes:", "  2  the update",
                             "  3  the application server", "  4  another updater", "LastRun.json"})
        EXPECT_TRUE(help.Out.contains(QString::fromLatin1(word))) << word;

    const TRunResult version = Run(program, {QStringLiteral("--version")});
    ASSERT_TRUE(version.Finished);
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, QStringLiteral("updater.exe " UPDATER_VERSION "\n"));
    EXPECT_EQ(TFileVersionInfo::GetFileVerStr(program, true), QStringLiteral(UPDATER_VERSION));

    EXPECT_TRUE(help.Err.isEmpty() && version.Err.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(FRoot.PathOf(QStringLiteral("data"))));
}

TEST_F(UpdaterProcessTest, SecondUpdaterLeavesAtOnceWithOneLineNamingTheFirst)
{
    const QString program = Install();
    TNamedMutex mutex(UpdaterMutexName);
    ASSERT_TRUE(mutex.Create());
    // Without the mutex this run would end with the missing settings file: exit code 1 and two
    // log lines.
    const TRunResult result = Run(program, {});
    ASSERT_TRUE(result.Finished);
    // The exit code of another updater running.
    EXPECT_EQ(result.ExitCode, 4);
    EXPECT_TRUE(result.Out.isEmpty());
    // This test's process holds the mutex.
    EXPECT_EQ(result.Err, QStringLiteral("Another updater of this user is running (process %1); "
                                         "this one does nothing\n")
                              .arg(QCoreApplication::applicationPid()));
    EXPECT_FALSE(QFileInfo::exists(BootLogFile()));
    // The first updater keeps its mutex.
    EXPECT_TRUE(mutex.IsOwned());
    EXPECT_TRUE(TNamedMutex::IsHeld(UpdaterMutexName));
}

TEST_F(UpdaterProcessTest, MissingSettingsFileEndsTheStartWithOneErrorLine)
{
    struct TCase
    {
        const char* Name;
        QStringList Arguments;
        QString SettingsFile;
    };
    const QString elsewhere = FRoot.PathOf(QStringLiteral("cfg/none.ini"));
    const TCase cases[] = {
        {"beside the program", {}, Program() + QStringLiteral("/Vyr2Clnt.ini")},
        {"named by /INI", {QStringLiteral("/ini:") + elsewhere}, elsewhere},
        {"unattended",
         {QStringLiteral("/UPDATEMODE")},
         Program() + QStringLiteral("/Vyr2Clnt.ini")},
    };
    const QString program = Install();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(BootLogFile());
        const TRunResult result = Run(program, c.Arguments);
        ASSERT_TRUE(result.Finished);
        EXPECT_EQ(result.ExitCode, 1);
        const QString error = QStringLiteral("ENError: Не найден файл параметров \"") +
                              c.SettingsFile + QStringLiteral("\"");
        EXPECT_EQ(BootLog(), (QStringList{QStringLiteral("Updater is starting.."), error}));
        EXPECT_TRUE(result.Err.contains(error)) << result.Err.toStdString();
        // The mutex went with the process.
        EXPECT_FALSE(TNamedMutex::IsHeld(UpdaterMutexName));
    }
}

TEST_F(UpdaterProcessTest, LibraryCopyIsRegisteredAndRemoved)
{
    const QString program = Install();
    ASSERT_TRUE(QFile::copy(SampleLibraryA, Program() + QLatin1Char('/') + ServerLibraryName));
    // A stale copy of a crashed run: were it registered, the start would end with its error.
    QFile stale(Runtime() + QLatin1Char('/') + ServerLibraryCopyName);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("not a library");
    stale.close();

    const TRunResult result = Run(program, {});
    ASSERT_TRUE(result.Finished);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(result.Err.contains(QStringLiteral("ENError: Не найден файл параметров")))
        << result.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Runtime() + QLatin1Char('/') + ServerLibraryCopyName));
    EXPECT_TRUE(QFileInfo::exists(Program() + QLatin1Char('/') + ServerLibraryName));
}

TEST_F(UpdaterProcessTest, BrokenLibraryIsLoggedTheStartGoesOnAndItsCopyIsRemoved)
{
    const QString program = Install();
    QFile library(Program() + QLatin1Char('/') + ServerLibraryName);
    ASSERT_TRUE(library.open(QIODevice::WriteOnly));
    library.write("not a library");
    library.close();

    const TRunResult result = Run(program, {});
    ASSERT_TRUE(result.Finished);
    // The start went on past the registration, to the missing settings file.
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(result.Err.contains(QStringLiteral("ENError: Не найден файл параметров")))
        << result.Err.toStdString();
    const QStringList log = BootLog();
    ASSERT_EQ(log.size(), 4) << log.join(u'\n').toStdString();
    EXPECT_EQ(log.at(0), QStringLiteral("Updater is starting.."));
    EXPECT_TRUE(
        log.at(1).startsWith(QStringLiteral("EOleSysError: Error loading type library/DLL")))
        << log.at(1).toStdString();
    EXPECT_EQ(log.at(2),
              QStringLiteral("The server-interface library is not registered; the start goes on"));
    EXPECT_TRUE(log.at(3).startsWith(QStringLiteral("ENError: Не найден файл параметров")));
    EXPECT_FALSE(QFileInfo::exists(Runtime() + QLatin1Char('/') + ServerLibraryCopyName));
}

TEST_F(UpdaterProcessTest, OnlyAProgramNotCalledUpdaterRegistersTheLibrariesBesideIt)
{
    QFile broken(Program() + QStringLiteral("/broken.ocx"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();

    const TRunResult asUpdater = Run(Install(), {});
    ASSERT_TRUE(asUpdater.Finished);
    EXPECT_EQ(asUpdater.ExitCode, 1);
    EXPECT_TRUE(asUpdater.Err.contains(QStringLiteral("ENError: "))) << asUpdater.Err.toStdString();

    QFile::remove(BootLogFile());
    const TRunResult asOther = Run(Install(QStringLiteral("client_tool")), {});
    ASSERT_TRUE(asOther.Finished);
    EXPECT_EQ(asOther.ExitCode, 1);
    EXPECT_TRUE(
        asOther.Err.contains(QStringLiteral("EOleSysError: Error loading type library/DLL")))
        << asOther.Err.toStdString();
    // The environment step failed right after the start line (which comes first, so that the
    // recovery of an interrupted update logs after it).
    EXPECT_EQ(BootLog(), QStringList{QStringLiteral("Updater is starting..")});
}

TEST_F(UpdaterProcessTest, SettingsWindowIsNotShownWhereNobodyCouldUseIt)
{
    // Started by a user on a platform without a screen (offscreen): the window would wait for
    // ever. (With a screen it runs until it is closed or the session ends; see tests/e2e.)
    const auto server = StartControlServer();
    const QString program = Install();
    WriteSettings(ClientIniFor(*server));

    const TRunResult result = Run(program, {});
    ASSERT_TRUE(result.Finished) << "the program waited for a window nobody sees";
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    const QString notShown = QStringLiteral("No display, the update settings window is not shown");
    EXPECT_TRUE(result.Err.contains(notShown)) << result.Err.toStdString();

    const QStringList log = BootLog();
    EXPECT_TRUE(HasInOrder(
        log, {QStringLiteral("Updater is starting.."), notShown, QStringLiteral("Updater finished"),
              QStringLiteral("Connection closing..."), QStringLiteral("Connection close: ok")}))
        << log.join(u'\n').toStdString();
    // It connected and loaded the parameters before deciding on the window.
    EXPECT_EQ(server->TaskCount(LoginTask), 1);
    EXPECT_EQ(server->TaskCount(ParamsTask), 1);
    EXPECT_FALSE(TNamedMutex::IsHeld(UpdaterMutexName));
}

TEST_F(UpdaterProcessTest, BootLogIsBoundedByTheSettingsAndRolledOnce)
{
    const QString program = Install();
    // A server that cannot be reached ends the run at once, with its own exit code.
    WriteSettings("[COMMON]\r\nBootLogMaxKB=1\r\n[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\n"
                  "URL=http://127.0.0.1:1/\r\n");
    const QByteArray earlier = "\xEF\xBB\xBF" + QByteArray(2048, 'x') + "\r\n";
    QDir().mkpath(QFileInfo(BootLogFile()).path());
    QFile log(BootLogFile());
    ASSERT_TRUE(log.open(QIODevice::WriteOnly) && log.write(earlier) == earlier.size());
    log.close();

    const TRunResult result = Run(program, {QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(result.Finished);
    EXPECT_EQ(result.ExitCode, 3) << result.Err.toStdString();
    // The full log went to its previous file as it was; the run's lines began a new one.
    QFile previous(BootLogFile() + QStringLiteral(".1"));
    ASSERT_TRUE(previous.open(QIODevice::ReadOnly));
    EXPECT_EQ(previous.readAll(), earlier);
    const QStringList lines = BootLog();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("Updater is starting.."));
}

TEST_F(UpdaterProcessTest, UnattendedRunUpdatesRestartsTheClientAndCloses)
{
    // The server says: update kind 1 from this shared folder, which holds a new client.
    const QString share = FRoot.MakeFolder(QStringLiteral("share"));
    ASSERT_TRUE(QFile::copy(ClientStandIn, share + QStringLiteral("/MainController.exe")));
    const auto server = StartControlServer("update_type=1\nshare_folder=" + share.toUtf8() + "\n");
    const QString program = Install();
    WriteSettings(ClientIniFor(*server));
    // The share is recognised by the server-interface library in it.
    FRoot.WriteFile(QStringLiteral("share/servintf.dll"), "marker");
    // The new client takes the mode of the file it replaces.
    const QString oldClient =
        FRoot.WriteFile(QStringLiteral("program/MainController.exe"), "the old client");
    QFile::setPermissions(oldClient, QFile::permissions(oldClient) | QFile::ExeOwner);

    const TRunResult result =
        Run(program, {QStringLiteral("/UPDATEMODE"), QStringLiteral("/ROOTPROCESS:0")});
    ASSERT_TRUE(result.Finished);
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();

    const QStringList log = BootLog();
    EXPECT_TRUE(HasInOrder(
        log, {QStringLiteral("Updater is starting.."), QStringLiteral("Controller stopping..."),
              QStringLiteral("Update kind: 1"), QStringLiteral("Updater finished"),
              QStringLiteral("Connection closing..."), QStringLiteral("Connection close: ok")}))
        << log.join(u'\n').toStdString();
    EXPECT_EQ(log.last(), QStringLiteral("Connection close: ok"));
    EXPECT_EQ(FRoot.ReadFile(QStringLiteral("program/MainController.exe")),
              FRoot.ReadFile(QStringLiteral("share/MainController.exe")));

    // The client was started again with the switches less /UPDATEMODE, plus /AFTERUPDATE; it is
    // detached, so it may still be writing its report.
    const QString report = Program() + QStringLiteral("/argv.txt");
    for (int i = 0; i < 300 && !QFileInfo::exists(report); ++i)
        QThread::msleep(100);
    EXPECT_EQ(FRoot.ReadFile(QStringLiteral("program/argv.txt")),
              QByteArray("/ROOTPROCESS:0\0/AFTERUPDATE\0", 28));
}

} // namespace
