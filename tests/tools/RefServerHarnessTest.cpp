// The test harness of the reference server (tests/support): the built program as a process and
// the in-process server, stopped and brought back on their ports, and their request logs.

#include "RefServerClient.h"
#include "RefServerSessions.h"

#include "support/InProcessRefServer.h"
#include "support/RefServerHarness.h"

#include <gtest/gtest.h>

namespace {

// Tests the harness that runs the reference server either as the built program or in process. Each
// server test writes a config through the harness, starts a server and logs in over HTTP. It then
// checks the port, the process id, the log lines and what is left after Stop and Restart.
// WriteConfig and Login are the helpers those tests share. Restart is expected to come back on the
// port of the last successful start and to fail after a failed one.
const QString LoginLine = QStringLiteral("job_process session=0 task=SESSIONPROVIDER.login -> ok");

// Sends the login as a job_process form with session 0, which is how a login goes before a session
// exists. The user "nobody" matches the empty entry that WriteConfig puts under [users], so the
// digest of the empty password is accepted. A Status of 0 in the answer is what the tests read as
// nobody listening.
THttpAnswer Login(int APort)
{
    return Post(
        APort,
        {{"method", "job_process"},
         {"sessionid", "0"},
         {"task", NewTask("SESSIONPROVIDER", "login",
                          {{"LOGIN", "nobody"}, {"PASSWORD", TRefSessions::PasswordDigest("")}})
                      .XML()}});
}

// Writes the smallest config the tests need: a log file, so that the lines can be read back, and
// the one user that Login sends.
QString WriteConfig(const TRefServerHarness& AServer)
{
    return AServer.WriteConfig(TRefServerConfigBuilder()
                                   .Section("server", "log=server.log\n")
                                   .Section("users", "nobody=\n"));
}

TEST(RefServerHarness, TheConfigurationKeepsTheOrderAndPutsFirstWhatOverrides)
{
    // Section and Then append in call order, while First puts its text ahead of everything written
    // before. The overriding [server] block therefore comes first, and the expected text shows the
    // earlier [server] section kept, not merged.
    const QByteArray text = TRefServerConfigBuilder()
                                .Section("server", "log=a.log\n")
                                .Section("users")
                                .Then("nobody=\n")
                                .First("[server]\nlog=b.log\n")
                                .Text();
    EXPECT_EQ(text, "[server]\nlog=b.log\n[server]\nlog=a.log\n[users]\nnobody=\n");
}

TEST(RefServerHarness, TheProgramStopsAndComesBackOnItsPortAndItsLogIsRead)
{
    TRefServerHarness server;
    TRefServerLaunch launch;
    launch.Program = QStringLiteral(REFSERVER_EXE);
    QString error;
    ASSERT_TRUE(server.StartProcess(WriteConfig(server), launch, error)) << error.toStdString();
    const int port = server.Port();
    ASSERT_GT(port, 0);
    EXPECT_GT(server.ProcessId(), 0);
    EXPECT_EQ(server.CorbaPort(), 0);

    EXPECT_EQ(Login(port).Status, 200);
    // LogLines gives the lines without their time stamp and RawLogLines the same lines with it.
    // Exactly one line is expected because only the login was sent.
    ASSERT_EQ(server.LogLines(), QStringList{LoginLine});
    // The raw line has its time stamp first.
    ASSERT_EQ(server.RawLogLines().size(), 1);
    EXPECT_TRUE(server.RawLogLines().first().endsWith(u' ' + LoginLine));
    EXPECT_FALSE(server.RawLogLines().first().startsWith(LoginLine));
    // TaskCount counts log lines by task name, so a task that was never sent counts 0.
    EXPECT_EQ(server.TaskCount(QStringLiteral("SESSIONPROVIDER.login")), 1);
    EXPECT_EQ(server.TaskCount(QStringLiteral("SESSIONPROVIDER.logout")), 0);

    // After Stop the process id is back to 0 and the port refuses connections.
    server.Stop();
    EXPECT_EQ(server.ProcessId(), 0);
    EXPECT_EQ(Login(port).Status, 0) << "nobody listens after Stop";

    ASSERT_TRUE(server.Restart(error)) << error.toStdString();
    EXPECT_EQ(server.Port(), port);
    EXPECT_EQ(Login(port).Status, 200);
}

TEST(RefServerHarness, AProgramThatDoesNotComeUpIsReportedWithTheReason)
{
    TRefServerHarness server;
    TRefServerLaunch launch;
    QString error;
    // A path inside the harness folder that is never written, so the launch itself fails and the
    // error says the program did not start.
    launch.Program = server.Folder().PathOf(QStringLiteral("missing"));
    EXPECT_FALSE(server.StartProcess(WriteConfig(server), launch, error));
    EXPECT_TRUE(error.startsWith(u"refserver did not start: ")) << error.toStdString();
    EXPECT_EQ(server.Port(), 0);

    // A configuration the program refuses: it ends without its ready line.
    launch.Program = QStringLiteral(REFSERVER_EXE);
    error.clear();
    // port=x makes the program exit before printing the line the harness reads the port from,
    // which gives a different error prefix. Restart then fails too, because there is no port to
    // come back on.
    EXPECT_FALSE(server.StartProcess(server.WriteConfig("[server]\nport=x\n"), launch, error));
    EXPECT_TRUE(error.startsWith(u"refserver did not report its port: ")) << error.toStdString();
    EXPECT_EQ(server.Port(), 0);
    EXPECT_FALSE(server.Restart(error));
}

TEST(RefServerHarness, InProcessTheRestartedServerKeepsItsSessions)
{
    TInProcessRefServer server;
    const int port = server.Start(WriteConfig(server));
    ASSERT_GT(port, 0);
    // The in-process server has no process of its own, so its ProcessId is 0.
    EXPECT_EQ(server.ProcessId(), 0);
    const THttpAnswer login = Login(port);
    ASSERT_EQ(login.Status, 200);
    const qint64 session =
        LoadXMLNode(login.Text()).Attribute(QStringLiteral("SESSION_ID")).toLongLong();
    ASSERT_GT(session, 0);

    // The in-process server keeps its state across Stop and Restart. The session opened before
    // Stop is still found, and the log still holds only the login line.
    server.Stop();
    EXPECT_EQ(Login(port).Status, 0);
    QString error;
    ASSERT_TRUE(server.Restart(error)) << error.toStdString();
    EXPECT_EQ(server.Port(), port);
    TRefSession found;
    EXPECT_TRUE(server.Server().Core().Sessions().Find(session, found));
    EXPECT_EQ(server.LogLines(), (QStringList{LoginLine}));

    // A new start is a new server with a new log.
    server.Start(WriteConfig(server));
    EXPECT_FALSE(server.Server().Core().Sessions().Find(session, found));
    EXPECT_EQ(server.LogLines(), QStringList());
}

} // namespace
