// A journal that the start's recovery cannot settle still describes the program folder: here an
// interrupted commit whose old file cannot be removed (immutable), so that its clean-up stays to
// do. The real run that follows must not replace that journal with its own, but end with an
// error naming it, leave the journal and the folder as they are, and start the client again.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"
#include "SystemObstacles.h"

#include "support/FolderSnapshot.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using E2e::TRun;

class PostponedJournalRunTest : public HeadlessRunFixture
{};

TEST_F(PostponedJournalRunTest, StopsTheRunKeepsTheJournalAndStartsTheClient)
{
    StartServerAndLayOut();
    // A commit that removed "LegacyReports.dll" and was killed before its clean-up: the old file
    // waits under its ".~del" name, which cannot be removed.
    const QString legacy = FSetup.ProgramFile(QStringLiteral("LegacyReports.dll"));
    ASSERT_TRUE(QFile::rename(legacy, legacy + QStringLiteral(".~del")));
    struct stat old = {};
    ASSERT_EQ(stat(QFile::encodeName(legacy + QStringLiteral(".~del")).constData(), &old), 0);
    const QByteArray journalText = "ClientUpdater update journal 1\nphase commit\ndelete 0 " +
                                   QByteArray::number(quint64(old.st_ino)) +
                                   " LegacyReports.dll\nend\n";
    QFile journal(FSetup.ProgramFile(QStringLiteral("~update.~jnl")));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    ASSERT_EQ(journal.write(journalText), journalText.size());
    journal.close();
    TSystemObstacles obstacles;
    const QString why = obstacles.MakeImmutable(legacy + QStringLiteral(".~del"));
    if (!why.isEmpty())
        GTEST_SKIP() << "the immutable flag cannot be set here: " << why.toStdString();
    const TFolderSnapshot before = TakeFolderSnapshot(FSetup.ProgramFolder());

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the run hung";
    EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
    EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(FSetup.ProgramFolder())),
              QStringList());
    const QString error = LastRunRecord().value("error").toString();
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось обновить файл: ") +
                                 FSetup.ProgramFile(QStringLiteral("~update.~jnl"))))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("could not be settled"))) << error.toStdString();
    // The client comes back, on the folder as it is.
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});

    // Once the obstacle is gone, the next start settles the journal and updates.
    obstacles.Undo();
    const TRun next = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(next.Finished) << "the run hung";
    EXPECT_EQ(next.ExitCode, 0) << next.Err.toStdString();
    EXPECT_FALSE(QFile::exists(FSetup.ProgramFile(QStringLiteral("~update.~jnl"))));
    EXPECT_FALSE(QFile::exists(legacy + QStringLiteral(".~del")));
}

} // namespace
