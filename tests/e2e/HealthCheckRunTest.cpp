// The health check of an installed release, through the built "updater.exe" run headless
// (HeadlessRunFixture.h) with "HealthCheckSeconds" in the settings file: a client of the new
// release that crashes or fails at its start gets the previous release back, a client that lives
// past the check keeps its own, and "--rollback" puts back a kept release on demand.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"
#include "Polling.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using E2e::TRun;

// The list of the kept release, in the program folder. Its text holds a state: "state watching"
// after an update with "--no-start", "state reverted" after a put-back. ListText reads it.
const QString KeptList = QStringLiteral("~previous.~jnl");
// The folder that holds the previous release. It must be gone both after a put-back and after a
// newer release passed the check.
const QString KeptFolder = QStringLiteral("~previous.~old");
// The version the share's client reports. DEMOCLIENT_FAIL_VERSION names it so that only the new
// client fails, and the started versions tell new from old by it.
const QString NewVersion = QStringLiteral("5.2.0.0");

class HealthCheckRunTest : public HeadlessRunFixture
{
protected:
    // The standard share update with the check on for ASeconds.
    void LayOutWithHealthCheck(int ASeconds)
    {
        QString error;
        // An error from StartProcess ends the test with its message before anything is laid out.
        const QString config = FSetup.WriteServerConfig(QStringLiteral("1"), FSetup.ShareFolder());
        ASSERT_TRUE(FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile()), error))
            << error.toStdString();
        // A [COMMON] section is appended to the settings for the server's port. For ASeconds 10
        // the updater reads "HealthCheckSeconds=10".
        LayOut(TDemoSetup::SettingsFor(FServer.Port()) +
               "[COMMON]\nHealthCheckSeconds=" + QByteArray::number(ASeconds) + "\n");
        // Taken after the layout and before any run, so each later comparison is against the
        // installed folder as it was before the update.
        FBefore = TakeFolderSnapshot(FSetup.ProgramFolder());
    }

    // The program folder without the list of the kept release.
    TFolderSnapshot ProgramWithoutList() const
    {
        // The list stays behind after a revert to record its state, so it has to be left out or
        // the folder would never match FBefore.
        TFolderSnapshot now = TakeFolderSnapshot(FSetup.ProgramFolder());
        now.remove(KeptList);
        return now;
    }

    // Gives an empty array when the list can't be opened, so a missing list fails the "contains"
    // checks instead of crashing the test.
    QByteArray ListText() const
    {
        QFile list(FSetup.ProgramFile(KeptList));
        return list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray();
    }

    // The versions of the clients started with "/AFTERUPDATE", once ACount of them started.
    QStringList StartedVersions(qsizetype ACount) const
    {
        // Waits up to 20 s, then goes on with however many starts came. Callers catch a shortfall
        // through size() or through value(), which returns an empty string past the end.
        E2e::WaitUntil(
            [&] { return FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")).size() >= ACount; },
            20s);
        QStringList versions;
        for (const QJsonObject& start : FSetup.StartsWith(QStringLiteral("/AFTERUPDATE")))
            versions.append(start.value("version").toString());
        return versions;
    }

    bool LogHas(const QString& AStart) const
    {
        // Matches only the start of each boot log line, so a message with more text after the
        // given part still counts.
        const QStringList log = FSetup.BootLogLines();
        return std::any_of(log.begin(), log.end(),
                           [&](const QString& ALine) { return ALine.startsWith(AStart); });
    }

    TFolderSnapshot FBefore;
};

// One way for the new client to fail. How goes into DEMOCLIENT_FAIL, Reason must appear in both
// the error and the log, and Name names the instance.
struct TFailure
{
    const char* Name;
    const char* How;
    const char* Reason;

    // Prints only Name, so gtest shows the case by name instead of the bytes of the struct.
    friend void PrintTo(const TFailure& AFailure, std::ostream* AStream)
    {
        *AStream << AFailure.Name;
    }
};

class BrokenReleaseTest : public HealthCheckRunTest, public ::testing::WithParamInterface<TFailure>
{};

TEST_P(BrokenReleaseTest, IsPutBackTheOldClientRunsAndTheReleaseIsNotInstalledAgain)
{
    LayOutWithHealthCheck(10);
    // Limiting the failure to NewVersion lets the old client, once put back, start normally.
    FExtraEnvironment.insert(QStringLiteral("DEMOCLIENT_FAIL_VERSION"), NewVersion);
    FExtraEnvironment.insert(QStringLiteral("DEMOCLIENT_FAIL"),
                             QString::fromLatin1(GetParam().How));

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    // 5 is the exit code expected of a run whose release was put back. Runs that put nothing back
    // end with 0.
    EXPECT_EQ(run.ExitCode, 5) << run.Err.toStdString();
    // The new client ran and failed; the old one runs again.
    const QStringList versions = StartedVersions(2);
    // Exactly two starts: the new client first, then the old one. The boot log is printed if one
    // is missing.
    ASSERT_EQ(versions.size(), 2) << FSetup.BootLogLines().join('\n').toStdString();
    EXPECT_EQ(versions.first(), NewVersion);
    EXPECT_NE(versions.last(), NewVersion);
    // Equal to FBefore with no kept folder left: the put-back restored the old files and used up
    // the copy.
    EXPECT_EQ(SnapshotDifferences(FBefore, ProgramWithoutList()), QStringList());
    EXPECT_FALSE(QFileInfo::exists(FSetup.ProgramFile(KeptFolder)));
    EXPECT_TRUE(ListText().contains("state reverted")) << ListText().toStdString();

    ExpectRecord(QStringLiteral("reverted"), 5, 2, 1);
    const QString error = LastRunRecord().value("error").toString();
    EXPECT_TRUE(error.contains(QLatin1String(GetParam().Reason))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("the previous release was put back")))
        << error.toStdString();
    EXPECT_TRUE(LogHas(QStringLiteral("Health check: failed, the client ended with ") +
                       QLatin1String(GetParam().Reason)))
        << LogText().toStdString();
    EXPECT_TRUE(LogHas(QStringLiteral("The previous release was put back")))
        << LogText().toStdString();

    // The next start finds the same release: it is not installed again, the old client starts.
    const TRun again = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(again.Finished) << "the run hung";
    EXPECT_EQ(again.ExitCode, 0) << again.Err.toStdString();
    ExpectRecord(QStringLiteral("up-to-date"), 0, 0, 0);
    EXPECT_TRUE(LogHas(QStringLiteral("Update skipped: the release (unsigned ")))
        << LogText().toStdString();
    EXPECT_EQ(SnapshotDifferences(FBefore, ProgramWithoutList()), QStringList());
    // value(2) is the third start, and it must be the old version again.
    EXPECT_EQ(StartedVersions(3).value(2), versions.last());

    // A newer release, whose client works, is installed; nothing is kept once it passed.
    FExtraEnvironment.remove(QStringLiteral("DEMOCLIENT_FAIL_VERSION"));
    // Appending to a share file makes the share's release differ from the rejected one, so it
    // counts as newer. The assert also requires that bytes were written.
    QFile reports(FSetup.ShareFile(QStringLiteral("DemoReports.dll")));
    ASSERT_TRUE(reports.open(QIODevice::Append) && reports.write("fixed\n") > 0);
    reports.close();
    const TRun newer = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(newer.Finished) << "the run hung";
    EXPECT_EQ(newer.ExitCode, 0) << newer.Err.toStdString();
    ExpectRecord(QStringLiteral("updated"), 0, 2, 1);
    EXPECT_TRUE(LogHas(QStringLiteral("Health check: passed, the client ended normally")))
        << LogText().toStdString();
    // A passed check keeps nothing: neither the folder nor the list is left.
    EXPECT_FALSE(QFileInfo::exists(FSetup.ProgramFile(KeptFolder)));
    EXPECT_FALSE(QFileInfo::exists(FSetup.ProgramFile(KeptList)));
    EXPECT_EQ(StartedVersions(4).value(3), NewVersion);
}

// With the empty prefix and the lambda, instances are named by Name alone, e.g. ".../CrashSignal".
INSTANTIATE_TEST_SUITE_P(
    , BrokenReleaseTest,
    ::testing::Values(TFailure{"CrashSignal", "signal:6", "signal 6 (Aborted)"},
                      TFailure{"ExitCode", "exit:3", "exit code 3"}),
    [](const ::testing::TestParamInfo<TFailure>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(HealthCheckRunTest, ClientThatLivesPastTheCheckKeepsItsRelease)
{
    // A one-second check, with the client told through DEMOCLIENT_STAY to stay 4 s. It still runs
    // when the check ends, and that counts as passing.
    LayOutWithHealthCheck(1);
    FExtraEnvironment.insert(QStringLiteral("DEMOCLIENT_STAY"), QStringLiteral("4"));

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    ExpectRecord(QStringLiteral("updated"), 0, 2, 1);
    EXPECT_TRUE(LogHas(QStringLiteral("Health check: passed, the client runs after 1 s")))
        << LogText().toStdString();
    EXPECT_EQ(StartedVersions(1), QStringList(NewVersion));
    // The installed MainController.exe has the share's content, so the new release stayed.
    EXPECT_EQ(TakeFolderSnapshot(FSetup.ProgramFolder()).value("MainController.exe").Content,
              TakeFolderSnapshot(FSetup.ShareFolder()).value("MainController.exe").Content);
    EXPECT_FALSE(QFileInfo::exists(FSetup.ProgramFile(KeptFolder)));
    EXPECT_FALSE(QFileInfo::exists(FSetup.ProgramFile(KeptList)));
}

// A folder kept up to date with "--no-start" keeps the previous release until the next update;
// an administrator puts it back with "--rollback".
TEST_F(HealthCheckRunTest, RollbackPutsBackTheKeptReleaseOnce)
{
    // With "--no-start" no client runs, so the old release stays kept and the list is left in
    // state "watching".
    LayOutWithHealthCheck(30);
    const QStringList update = {QStringLiteral("--no-start"),
                                QStringLiteral("/UPDATESHAREPATH:") + FSetup.ShareFolder()};
    const TRun updated = RunUpdater(update);
    ASSERT_TRUE(updated.Finished) << "the run hung";
    EXPECT_EQ(updated.ExitCode, 0) << updated.Err.toStdString();
    EXPECT_TRUE(ListText().contains("state watching")) << ListText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(FSetup.ProgramFile(KeptFolder + "/MainController.exe")));

    // A QProcess of its own, so its standard output can be read once it finishes.
    QProcess rollback;
    StartUpdater(rollback, {QStringLiteral("--rollback")});
    const TRun rolledBack = Finish(rollback);
    ASSERT_TRUE(rolledBack.Finished) << "the rollback hung";
    EXPECT_EQ(rolledBack.ExitCode, 0) << rolledBack.Err.toStdString();
    EXPECT_EQ(QString::fromLocal8Bit(rollback.readAllStandardOutput()).trimmed(),
              QStringLiteral("The previous release was put back"));
    EXPECT_EQ(LastRunRecord().value("outcome").toString(), QStringLiteral("rolled-back"));
    // The folder is back to FBefore, and the empty records show that no client was started.
    EXPECT_EQ(SnapshotDifferences(FBefore, ProgramWithoutList()), QStringList());
    EXPECT_TRUE(FSetup.Records().isEmpty()) << "a client was started";

    // Nothing is kept any more, so a second rollback ends with 6, a message on stderr and outcome
    // "nothing-to-roll-back".
    const TRun nothing = RunUpdater({QStringLiteral("--rollback")});
    ASSERT_TRUE(nothing.Finished) << "the rollback hung";
    EXPECT_EQ(nothing.ExitCode, 6) << nothing.Err.toStdString();
    EXPECT_TRUE(nothing.Err.startsWith(QStringLiteral("No previous release is kept in ")))
        << nothing.Err.toStdString();
    EXPECT_EQ(LastRunRecord().value("outcome").toString(), QStringLiteral("nothing-to-roll-back"));

    // The release put back by hand is not installed again either.
    const TRun skipped = RunUpdater(update);
    ASSERT_TRUE(skipped.Finished) << "the run hung";
    EXPECT_EQ(skipped.ExitCode, 0) << skipped.Err.toStdString();
    ExpectRecord(QStringLiteral("up-to-date"), 0, 0, 0);
    EXPECT_EQ(SnapshotDifferences(FBefore, ProgramWithoutList()), QStringList());

    // "--rollback" together with "--dry-run" is refused with exit code 1. Only the code is
    // checked.
    const TRun refused = RunUpdater({QStringLiteral("--rollback"), QStringLiteral("--dry-run")});
    EXPECT_EQ(refused.ExitCode, 1);
}

} // namespace
