/*
 * Tests RestartClient against the recording client that the fixture installs as
 * MainController.exe. The client is relaunched with the first /UPDATEMODE removed and /AFTERUPDATE
 * added; the switch is matched in any letter case, and a bare one is removed before a valued one.
 * The same switch also leaves the updater's own switch list, and the start command is logged.
 * While the instance mutex is held and /INSTANCE is absent, it sleeps 1000 ms at a time, at most
 * ten times. The fixture's hook records those sleeps without sleeping, and a failed start is
 * logged rather than thrown.
 */
#include "RunControlFixture.h"

#include "platform/NamedMutex.h"

namespace {

class RestartClientTest : public RunControlFixture
{
protected:
    // Every test starts with a fresh copy of the recording client in the client folder.
    RestartClientTest() { InstallClient(Client.Path()); }

    // Waits up to 30 s for the client's argv.txt report, and yields an empty list if the report
    // never appears.
    QStringList Received() const { return ReceivedArguments(Client.Path()); }
};

TEST_F(RestartClientTest, TheClientGetsTheSwitchesLessUpdateModePlusAfterUpdate)
{
    const struct
    {
        const char* Case;
        QStringList Switches;
        QStringList Expected;
    } cases[] = {
        {"the client's own start",
         {QStringLiteral("/UPDATEMODE"), QStringLiteral("/ROOTPROCESS:1234"),
          QStringLiteral("/PREFIX:A")},
         {QStringLiteral("/ROOTPROCESS:1234"), QStringLiteral("/PREFIX:A"),
          QStringLiteral("/AFTERUPDATE")}},
        {"a share path with a blank stays one argument",
         {QStringLiteral("/ROOTPROCESS:77"), QStringLiteral("/UPDATEMODE"),
          QStringLiteral("/UPDATESHAREPATH:/mnt/client share"), QStringLiteral("/INI:a \"b\".ini")},
         {QStringLiteral("/ROOTPROCESS:77"), QStringLiteral("/UPDATESHAREPATH:/mnt/client share"),
          QStringLiteral("/INI:a \"b\".ini"), QStringLiteral("/AFTERUPDATE")}},
        {"the switch in lower case is removed too",
         {QStringLiteral("/updatemode"), QStringLiteral("/PREFIX:A")},
         {QStringLiteral("/PREFIX:A"), QStringLiteral("/AFTERUPDATE")}},
        {"only the first of two is removed",
         {QStringLiteral("/UPDATEMODE"), QStringLiteral("/UPDATEMODE")},
         {QStringLiteral("/UPDATEMODE"), QStringLiteral("/AFTERUPDATE")}},
        {"an update mode with a value is removed when no bare one is there",
         {QStringLiteral("/PREFIX:A"), QStringLiteral("/UPDATEMODE:1")},
         {QStringLiteral("/PREFIX:A"), QStringLiteral("/AFTERUPDATE")}},
        {"the bare switch goes before a valued one",
         {QStringLiteral("/UPDATEMODE:1"), QStringLiteral("/UPDATEMODE")},
         {QStringLiteral("/UPDATEMODE:1"), QStringLiteral("/AFTERUPDATE")}},
        {"an updater started interactively", {}, {QStringLiteral("/AFTERUPDATE")}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.Case);
        // Deletes the previous row's report, so that Received waits for this run's arguments
        // instead of reading stale ones.
        QFile::remove(Client.PathOf(QStringLiteral("argv.txt")));
        ParseCommandLine(row.Switches);

        RestartClient();
        EXPECT_EQ(Received(), row.Expected);
        QStringList rest = row.Expected;
        // The expected list minus its trailing /AFTERUPDATE is what must remain in the updater's
        // own switch list.
        rest.removeLast();
        EXPECT_EQ(GetSwitchList(), rest) << "\"/UPDATEMODE\" leaves the updater's own list too";
        // value() on an empty log gives an empty string rather than failing; only the last log
        // line is compared.
        EXPECT_EQ(Log.Lines().value(Log.Lines().size() - 1),
                  QStringLiteral("Start client: ") + GetCommandLineText(row.Expected));
    }
    // No test here holds the instance mutex, so no wait happened in any row.
    EXPECT_TRUE(RestartSleeps.empty()) << "no client instance ran";
}

TEST_F(RestartClientTest, WaitsUpToTenSecondsForTheClientInstanceToEnd)
{
    ParseCommandLine({QStringLiteral("/UPDATEMODE")});
    TNamedMutex instance(InstanceName);
    ASSERT_TRUE(instance.Create());

    RestartClient();
    // The mutex is held for the whole run, so all ten 1000 ms sleeps (10 s in total) occur before
    // the client starts anyway.
    EXPECT_EQ(RestartSleeps, std::vector<int>(10, 1000));
    EXPECT_EQ(Received(), QStringList{QStringLiteral("/AFTERUPDATE")})
        << "the client is started all the same";
}

TEST_F(RestartClientTest, StopsWaitingWhenTheInstanceEnds)
{
    ParseCommandLine({QStringLiteral("/UPDATEMODE")});
    TNamedMutex instance(InstanceName);
    ASSERT_TRUE(instance.Create());
    // This replaces the fixture's hook: the second sleep frees the mutex, so the loop sees the
    // instance gone and stops after two sleeps.
    SetRestartSleepProc([this, &instance](int AMilliseconds) {
        RestartSleeps.push_back(AMilliseconds);
        if (RestartSleeps.size() == 2)
            instance.Release();
    });

    RestartClient();
    EXPECT_EQ(RestartSleeps, (std::vector<int>{1000, 1000}));
    EXPECT_EQ(Received(), QStringList{QStringLiteral("/AFTERUPDATE")});
}

TEST_F(RestartClientTest, WithTheInstanceSwitchTheRunningInstanceIsNotWaitedFor)
{
    // With /INSTANCE present, the held mutex is ignored, and /INSTANCE itself is passed on to the
    // client.
    ParseCommandLine({QStringLiteral("/UPDATEMODE"), QStringLiteral("/INSTANCE")});
    TNamedMutex instance(InstanceName);
    ASSERT_TRUE(instance.Create());

    RestartClient();
    EXPECT_TRUE(RestartSleeps.empty());
    EXPECT_EQ(Received(),
              (QStringList{QStringLiteral("/INSTANCE"), QStringLiteral("/AFTERUPDATE")}));
}

TEST_F(RestartClientTest, AClientThatCannotBeStartedIsLoggedNotRaised)
{
    // Without the executable the start fails, and the failure must show up as a second
    // "Exception:" log line.
    ASSERT_TRUE(QFile::remove(Client.PathOf(QStringLiteral("MainController.exe"))));
    ParseCommandLine({QStringLiteral("/UPDATEMODE"), QStringLiteral("/PREFIX:A")});

    EXPECT_NO_THROW(RestartClient());
    const QString program = Client.PathOf(QStringLiteral("MainController.exe"));
    EXPECT_EQ(Log.Lines(), (QStringList{QStringLiteral("Start client: /PREFIX:A /AFTERUPDATE"),
                                        QStringLiteral("Exception: Cannot start \"") + program +
                                            QStringLiteral("\": No such file or directory")}));
}

} // namespace
