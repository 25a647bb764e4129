// What a fleet collects of a run of the built "updater.exe", headless: the last-run record (where
// it ran, from where, over what, and "running" from its start, so that a killed run says so) and
// the run's line in the system log. The line is read from a datagram socket the test listens on,
// placed at the system log's path in a mount namespace of the run's own (unshare; root is
// needed, and the test is skipped saying why where the system refuses).

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"
#include "Polling.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <cstring>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using E2e::TRun;
using E2e::WaitUntil;

QString CurrentUser()
{
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// A unix datagram socket bound at a path, as the system log listens; closed with the object.
class TSyslogListener final
{
public:
    explicit TSyslogListener(const QString& APath) : FPath(QFile::encodeName(APath))
    {
        FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (FFd < 0 || size_t(FPath.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, FPath.constData(), size_t(FPath.size()));
        if (bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            close(FFd);
            FFd = -1;
        }
    }
    ~TSyslogListener()
    {
        if (FFd >= 0)
            close(FFd);
        unlink(FPath.constData());
    }
    TSyslogListener(const TSyslogListener&) = delete;
    TSyslogListener& operator=(const TSyslogListener&) = delete;

    bool Listening() const { return FFd >= 0; }
    // Every datagram received by now.
    QStringList Received() const
    {
        QStringList lines;
        char buffer[8192];
        for (;;) {
            const ssize_t size = recv(FFd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (size < 0)
                break;
            lines.append(QString::fromUtf8(buffer, qsizetype(size)));
        }
        return lines;
    }

private:
    QByteArray FPath;
    int FFd = -1;
};

class RunRecordRunTest : public HeadlessRunFixture
{
protected:
    QString World() const { return QFileInfo(FSetup.ProgramFolder()).path(); }
};

TEST_F(RunRecordRunTest, KilledRunLeavesARecordThatSaysItWasRunning)
{
    StartServerAndLayOut();
    // A client that stays: the updater waits for it, and is killed while it waits.
    QProcess client;
    client.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(client.waitForStarted());
    // The record of an earlier run, which the killed one must not leave standing.
    QDir().mkpath(QFileInfo(RecordPath()).path());
    QFile earlier(RecordPath());
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) &&
                earlier.write("{\"outcome\": \"updated\", \"exit_code\": 0}") > 0);
    earlier.close();

    QProcess updater;
    StartUpdater(updater, {QStringLiteral("/UPDATEMODE"),
                           QStringLiteral("/ROOTPROCESS:") + QString::number(client.processId())});
    ASSERT_TRUE(WaitUntil(
        [&] { return FSetup.BootLogLines().contains(QStringLiteral("Controller stopping...")); },
        20s))
        << LogText().toStdString();
    const qint64 pid = updater.processId();
    ::kill(pid_t(pid), SIGKILL);
    updater.waitForFinished();
    client.kill();
    client.waitForFinished();

    const QJsonObject record = LastRunRecord();
    EXPECT_EQ(record.value("outcome").toString(), QStringLiteral("running"));
    EXPECT_TRUE(record.value("exit_code").isNull()) << RecordBytes().toStdString();
    EXPECT_EQ(record.value("pid").toInteger(), pid);
    EXPECT_EQ(record.value("host").toString(), QSysInfo::machineHostName());
    EXPECT_EQ(record.value("user").toString(), CurrentUser());
    EXPECT_EQ(record.value("program_folder").toString(), FSetup.ProgramFolder());
    EXPECT_FALSE(record.value("time").toString().isEmpty());
}

// Where the files came from and how, for each source: the share's path, or the server's URL
// without credentials with the transport that reached it.
TEST_F(RunRecordRunTest, RecordNamesTheSourceAndTheTransport)
{
    StartServerAndLayOut(QStringLiteral("2"),
                         "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + '\n');
    const TRun server = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(server.Finished) << "the run hung";
    EXPECT_EQ(server.ExitCode, 0) << server.Err.toStdString();
    const QJsonObject record = LastRunRecord();
    EXPECT_EQ(record.value("source").toString(),
              QStringLiteral("http://127.0.0.1:%1/").arg(FServer.Port()));
    EXPECT_EQ(record.value("transport").toString(), QStringLiteral("HTTP"));
    EXPECT_EQ(record.value("outcome").toString(), QStringLiteral("updated"));
    EXPECT_GT(record.value("pid").toInteger(-1), 0);
    EXPECT_EQ(record.value("program_folder").toString(), FSetup.ProgramFolder());
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

TEST_F(RunRecordRunTest, EveryRunSendsOneLineToTheSystemLog)
{
    StartServerAndLayOut();
    const QString socketPath = World() + QStringLiteral("/log.sock");
    const TSyslogListener listener(socketPath);
    ASSERT_TRUE(listener.Listening());
    // The run's own /dev: the devices a run uses, and "log" leading to the test's socket.
    const QString devices = World() + QStringLiteral("/dev");
    ASSERT_TRUE(QDir().mkpath(devices));
    const QString script =
        QStringLiteral("set -e; for d in null zero random urandom full tty; do "
                       ": > \"$0/$d\"; mount --bind \"/dev/$d\" \"$0/$d\"; done; "
                       "ln -s \"$1\" \"$0/log\"; mount --rbind \"$0\" /dev; shift; "
                       "exec \"$@\"");
    QProcess run;
    run.setProcessEnvironment(Environment());
    run.start(QStringLiteral("unshare"),
              {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
               QStringLiteral("sh"), QStringLiteral("-c"), script, devices, socketPath,
               FSetup.ProgramFile(QStringLiteral("updater.exe")), QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.waitForStarted());
    const TRun result = Finish(run);
    ASSERT_TRUE(result.Finished) << "the run hung";
    if (result.ExitCode != 0 && LastRunRecord().isEmpty())
        GTEST_SKIP() << "no mount namespace of the run's own: " << result.Err.toStdString();
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();

    const QStringList lines = listener.Received();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    // "<14>Dec 18 03:47:09 updater.exe[4711]: ...": facility user, priority info.
    const QString& line = lines.first();
    EXPECT_TRUE(line.startsWith(QStringLiteral("<14>"))) << line.toStdString();
    EXPECT_TRUE(line.contains(
        QStringLiteral(" updater.exe[%1]: CLIENTUPDATER_RUN_END outcome=updated exit_code=0 "
                       "update_kind=1 source=\"%2\" transport=\"share\" copied=2 deleted=1 "
                       "program_folder=\"%3\" error=\"\"")
            .arg(LastRunRecord().value("pid").toInteger())
            .arg(FSetup.ShareFolder(), FSetup.ProgramFolder())))
        << line.toStdString();
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

} // namespace
