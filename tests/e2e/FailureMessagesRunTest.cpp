// What an administrator reads after a run that met an obstacle of a real desktop: the built
// "updater.exe", headless, each obstacle made for real (SystemObstacles.h; root is needed, and a
// test is skipped saying why where the system refuses). Every failure names the file or folder
// the administrator can act on and the system's reason with the step that failed, in the box's
// text on standard error, the boot log and the last-run record; a full download cache is no
// failure at all.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"
#include "Polling.h"
#include "SystemObstacles.h"
#include "UpdaterRunFixture.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <ostream>

namespace {

using E2e::BoxNotShown;
using E2e::TRun;
using E2e::UpdateErrorText;

enum class TObstacle { ImmutableClient, ImmutableProgramFolder };

struct TFailureCase
{
    const char* Name;
    TObstacle Obstacle;
    // The update error's message and the system's reason; "<program>" stands for the program
    // folder.
    const char* Message;
    const char* Reason;

    friend void PrintTo(const TFailureCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class FailureMessagesRunTest : public HeadlessRunFixture
{
protected:
    void TearDown() override
    {
        FObstacles.Undo();
        HeadlessRunFixture::TearDown();
    }

    QString World() const { return QFileInfo(FSetup.ProgramFolder()).path(); }
    QString WithProgramFolder(const char* AText) const
    {
        return QString::fromUtf8(AText).replace(QStringLiteral("<program>"),
                                                FSetup.ProgramFolder());
    }

    TSystemObstacles FObstacles;
};

class FailureMessagesTableTest : public FailureMessagesRunTest,
                                 public ::testing::WithParamInterface<TFailureCase>
{};

TEST_P(FailureMessagesTableTest, NamesTheFileAndTheSystemsReasonAndEndsWithTwo)
{
    const TFailureCase& param = GetParam();
    StartServerAndLayOut();
    const QString path = param.Obstacle == TObstacle::ImmutableClient
                             ? FSetup.ProgramFile(QStringLiteral("MainController.exe"))
                             : FSetup.ProgramFolder();
    const QString error = FObstacles.MakeImmutable(path);
    if (!error.isEmpty())
        GTEST_SKIP() << "the immutable flag cannot be set: " << error.toStdString();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();

    const QString message = WithProgramFolder(param.Message);
    const QString reason = WithProgramFolder(param.Reason);
    EXPECT_TRUE(run.Err.contains(BoxNotShown + UpdateErrorText + message)) << run.Err.toStdString();
    EXPECT_TRUE(
        E2e::ContainsInOrder(FSetup.BootLogLines(), {UpdateErrorText + message,
                                                     QStringLiteral("Error details: ") + reason}))
        << LogText().toStdString();
    EXPECT_FALSE(LogText().contains(QStringLiteral("System Error. Code:")))
        << LogText().toStdString();
    ExpectRecord(QStringLiteral("update-failed"), 2, 0, 0);
    EXPECT_EQ(LastRunRecord().value("error").toString(), message + QLatin1Char('\n') + reason);
    // Rolled back: the folder as it was, no staged name left.
    FObstacles.Undo();
    const QStringList differences =
        SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder()));
    EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, FailureMessagesTableTest,
    ::testing::Values(
        // The swap of the new client with the installed one is the failing rename.
        TFailureCase{"ImmutableClient", TObstacle::ImmutableClient,
                     "Не удалось скопировать файл: <program>/MainController.exe",
                     "Cannot rename \"<program>/MainController.exe\". Operation not permitted"},
        // Nothing can be created in the folder: the journal, the first file an update writes,
        // names it.
        TFailureCase{"UnwritableProgramFolder", TObstacle::ImmutableProgramFolder,
                     "Не удалось обновить файл: <program>/~update.~jnl",
                     "Cannot create \"<program>/~update.~jnl\". Operation not permitted"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A download cache on a file system that fills up during the download: the partial entry is
// dropped, the cache trimmed, and the update downloads on without the cache and succeeds.
TEST_F(FailureMessagesRunTest, FullDownloadCacheIsLeftAndTheUpdateGoesOn)
{
    StartServerAndLayOut(QStringLiteral("2"),
                         "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + '\n');
    const QString cacheHome = World() + QStringLiteral("/smallcache");
    ASSERT_TRUE(QDir().mkpath(cacheHome));
    // Far smaller than the new client.
    const QString error = FObstacles.MountSmallFileSystem(cacheHome, 16 << 10, World());
    if (!error.isEmpty())
        GTEST_SKIP() << "no small file system could be mounted: " << error.toStdString();
    ASSERT_GT(QFileInfo(FSetup.ShareFile(QStringLiteral("MainController.exe"))).size(), 64 << 10);
    FExtraEnvironment.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome);

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();

    const QString downloads = cacheHome + QStringLiteral("/ClientUpdater/Downloads");
    const QString log = LogText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Download cache: the cache folder \"%1\" is full (Cannot "
                                    "write \"%1/")
                         .arg(downloads)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("No space left on device); the partial download "
                                            "dropped, the cache trimmed to 0 bytes, this run "
                                            "downloads without the cache")))
        << log.toStdString();
    // Nothing of it stays to keep the home file system full.
    EXPECT_TRUE(QDir(downloads).entryList(QDir::Files | QDir::Hidden).isEmpty());
    ExpectRecord(QStringLiteral("updated"), 0, 2, 1);
    EXPECT_EQ(TakeFolderSnapshot(FSetup.ProgramFolder()).value("MainController.exe").Content,
              TakeFolderSnapshot(FSetup.ShareFolder()).value("MainController.exe").Content);
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

} // namespace
