// The bound of the download cache ("DownloadCacheMaxMB") holds for a run's own downloads too,
// through the built "updater.exe" run headless against the reference server: a failed run keeps
// what it received for the next one, but never a file larger than the whole bound, and the cache
// stays within it.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"

#include "support/FolderSnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using E2e::TRun;

class DownloadCacheBoundRunTest : public HeadlessRunFixture
{};

TEST_F(DownloadCacheBoundRunTest, AFailedRunKeepsNoFileLargerThanTheBound)
{
    QString error;
    const QString config =
        FSetup.WriteServerConfig(QStringLiteral("2"), FSetup.ShareFolder(), {},
                                 "[distribution]\nfolder=" + FSetup.ShareFolder().toUtf8() + "\n");
    ASSERT_TRUE(FServer.StartProcess(config, ServerLaunch(FSetup.ServerLogFile()), error))
        << error.toStdString();
    LayOut(TDemoSetup::SettingsFor(FServer.Port()) + "[COMMON]\nDownloadCacheMaxMB=1\n");
    const qint64 bound = 1024 * 1024;
    const qint64 client = QFileInfo(FSetup.ShareFile(QStringLiteral("MainController.exe"))).size();
    ASSERT_GT(client, bound) << "the demo client must be larger than the bound";
    // A library after the client whose staged name is longer than the file system allows: the
    // run fails once the client was received, and keeps what it received for the next run.
    QFile library(FSetup.ShareFile(QString(248, QLatin1Char('x')) + QStringLiteral(".dll")));
    ASSERT_TRUE(library.open(QIODevice::WriteOnly) && library.write("a library\n") > 0);
    library.close();

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
    EXPECT_TRUE(LogText().contains(QStringLiteral(
        "Download cache: \"MainController.exe\" is larger than the cache's bound, not kept")))
        << LogText().toStdString();

    qint64 total = 0;
    QDirIterator entries(QDir::cleanPath(FSetup.ServerFolder() + QStringLiteral("/../cache")),
                         QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        total += entries.fileInfo().size();
    }
    EXPECT_LE(total, bound);
    // What was kept is the run's own: the cache was used, within its bound.
    EXPECT_GT(total, 0);
}

} // namespace
