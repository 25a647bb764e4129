// The demo client "MainController.exe", which the end-to-end tests and the demo rely on to play
// the client's part: the updater it starts, its records and its instance mutex. The updater it
// starts here is a stand-in that records its arguments.

#include "DemoSetup.h"
#include "Polling.h"

#include "platform/NamedMutex.h"
#include "runtime/InstanceGuard.h"
#include "support/EnvironmentGuard.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Each test gets a fresh TDemoSetup and QProcess. SetUp lays out the share with HTTP settings for
// port 1 before the installation, because LayOutInstallation copies servintf.dll out of the share.
// The installation's updater.exe is copied from UPDATER_STAND_IN.
class DemoClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FSetup.LayOutDistribution(TDemoSetup::SettingsFor(1));
        FSetup.LayOutInstallation(TDemoSetup::SettingsFor(1), QStringLiteral(UPDATER_STAND_IN));
    }

    void StartClient(const QStringList& AArguments,
                     const QList<QPair<QString, QString>>& AEnvironment)
    {
        // Environment drops any inherited DEMOCLIENT_* variables, so only the pairs passed here
        // decide how the client behaves; they are inserted last and override anything else of the
        // same name.
        QProcessEnvironment environment = FSetup.Environment(QString());
        for (const auto& [name, value] : AEnvironment)
            environment.insert(name, value);
        FClient.setProcessEnvironment(environment);
        FClient.start(FSetup.ProgramFile(QStringLiteral("MainController.exe")), AArguments);
        ASSERT_TRUE(FClient.waitForStarted(static_cast<int>(E2e::StepWait.count())));
        FClientPid = static_cast<pid_t>(FClient.processId());
    }

    // The stand-in's record: its arguments, each ended by a NUL byte.
    QStringList UpdaterArguments() const
    {
        QFile file(FSetup.ProgramFile(QStringLiteral("argv.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList arguments;
        // For a record "a\0b\0" the split gives "a", "b" and an empty tail. An empty file gives
        // one empty piece and so an empty list, which the polling tests treat as not written yet.
        for (const QByteArray& argument : file.readAll().split('\0'))
            arguments << QString::fromUtf8(argument);
        arguments.removeLast(); // after the last NUL
        return arguments;
    }

    TDemoSetup FSetup;
    QProcess FClient;
    pid_t FClientPid = 0; // kept: QProcess forgets it when the process ends
};

// With DEMOCLIENT_UPDATE and DEMOCLIENT_SHARE set, the client has to start the updater and then
// end with exit code 0 within StepWait.
TEST_F(DemoClientTest, StartsTheUpdaterWithItsSwitchesAndEndsSecondsLater)
{
    const QStringList own = {QStringLiteral("/USER:demo"), QStringLiteral("/NOTE:two words")};
    StartClient(own, {{QStringLiteral("DEMOCLIENT_UPDATE"), QStringLiteral("1")},
                      {QStringLiteral("DEMOCLIENT_SHARE"), FSetup.ShareFolder()}});
    ASSERT_TRUE(FClient.waitForFinished(static_cast<int>(E2e::StepWait.count())));
    EXPECT_EQ(FClient.exitCode(), 0);
    // The updater runs as its own process and may write argv.txt only after the client has ended,
    // so the test polls for the file instead of reading it once.
    ASSERT_TRUE(E2e::WaitUntil([&] { return !UpdaterArguments().isEmpty(); }));

    const QString pid = QString::number(FClientPid);
    // The client passes its own switches first and then three of its own. For client pid 4321
    // these are "/ROOTPROCESS:4321", "/UPDATEMODE" and "/UPDATESHAREPATH:" followed by the share
    // folder.
    const QStringList expected =
        own + QStringList{QStringLiteral("/ROOTPROCESS:") + pid, QStringLiteral("/UPDATEMODE"),
                          "/UPDATESHAREPATH:" + FSetup.ShareFolder()};
    EXPECT_EQ(UpdaterArguments(), expected);

    const QList<QJsonObject> records = FSetup.Records();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].value("event").toString(), "start");
    EXPECT_EQ(records[0].value("version").toString(), "5.1.0.0");
    EXPECT_EQ(RecordArguments(records[0]), own);
    EXPECT_EQ(records[1].value("event").toString(), "updater");
    EXPECT_EQ(RecordArguments(records[1]), expected);
    EXPECT_GT(RecordPid(records[1], QStringLiteral("updater_pid")), 0);
    EXPECT_EQ(records[2].value("event").toString(), "exit");
    // Every record carries the client's pid in its default pid field; the updater's pid appears
    // only in the updater record's updater_pid.
    for (const QJsonObject& record : records)
        EXPECT_EQ(RecordPid(record), FClientPid);
}

// /AFTERUPDATE has to override DEMOCLIENT_UPDATE=1. No updater record is written and argv.txt is
// never created.
TEST_F(DemoClientTest, StartedAfterAnUpdateItStartsNoUpdater)
{
    StartClient({QStringLiteral("/ROOTPROCESS:1"), QStringLiteral("/AFTERUPDATE")},
                {{QStringLiteral("DEMOCLIENT_UPDATE"), QStringLiteral("1")}});
    ASSERT_TRUE(FClient.waitForFinished(static_cast<int>(E2e::StepWait.count())));

    EXPECT_TRUE(FSetup.Records(QStringLiteral("updater")).isEmpty());
    EXPECT_EQ(FSetup.Records(QStringLiteral("start")).size(), 1);
    EXPECT_EQ(FSetup.Records(QStringLiteral("exit")).size(), 1);
    EXPECT_FALSE(QFile::exists(FSetup.ProgramFile(QStringLiteral("argv.txt"))));
}

TEST_F(DemoClientTest, HoldsTheInstanceMutexOfItsPrefixWhileItRuns)
{
    // The probe below must look into the client's runtime folder.
    EnvironmentGuard environment;
    environment.Set("XDG_RUNTIME_DIR",
                    FSetup.Environment(QString()).value(QStringLiteral("XDG_RUNTIME_DIR")));
    // The name is built here with the same "e2e" prefix that the client gets through /PREFIX:e2e.
    const QString instance = MakeInstanceName(QStringLiteral("e2e"));

    StartClient({QStringLiteral("/PREFIX:e2e")}, {{QStringLiteral("DEMOCLIENT_STAY"), "600"}});
    // The start record shows the client is up before the mutex is probed. DEMOCLIENT_STAY keeps
    // the client running through the probes.
    ASSERT_TRUE(E2e::WaitUntil([&] { return !FSetup.Records(QStringLiteral("start")).isEmpty(); }));
    EXPECT_TRUE(TNamedMutex::IsHeld(instance));
    // The mutex for the empty prefix must be free, which shows that the held name depends on the
    // prefix.
    EXPECT_FALSE(TNamedMutex::IsHeld(MakeInstanceName(QString())));

    ::kill(FClientPid, SIGKILL);
    ASSERT_TRUE(FClient.waitForFinished(static_cast<int>(E2e::StepWait.count())));
    // SIGKILL lets the client run no cleanup, yet the test expects the mutex to read as free once
    // the process has ended.
    EXPECT_FALSE(TNamedMutex::IsHeld(instance));
}

} // namespace
