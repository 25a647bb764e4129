// A journal that the start's recovery cannot settle (damaged, of an unknown format) still
// describes the program folder: the real run that follows must not replace it with its own, but
// end with an error naming it and leave the journal and the folder as they are.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"

#include "support/FolderSnapshot.h"

#include <QFile>
#include <gtest/gtest.h>
#include <ostream>

namespace {

using E2e::TRun;

struct TJournalCase
{
    const char* Name;
    QByteArray Text;

    friend void PrintTo(const TJournalCase& ACase, std::ostream* AStream)
    {
        *AStream << ACase.Name;
    }
};

class PostponedJournalRunTest : public HeadlessRunFixture,
                                public ::testing::WithParamInterface<TJournalCase>
{};

TEST_P(PostponedJournalRunTest, StopsTheRunAndKeepsTheJournal)
{
    StartServerAndLayOut();
    QFile journal(FSetup.ProgramFile(QStringLiteral("~update.~jnl")));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    ASSERT_EQ(journal.write(GetParam().Text), GetParam().Text.size());
    journal.close();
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
    EXPECT_TRUE(LogText().contains(QStringLiteral("Recovery postponed: ")))
        << LogText().toStdString();
    // The client comes back, on the folder as it is.
    ExpectClientRestartedWith({QStringLiteral("/AFTERUPDATE")});
}

INSTANTIATE_TEST_SUITE_P(
    , PostponedJournalRunTest,
    ::testing::Values(
        TJournalCase{"DamagedCommit", "ClientUpdater update journal 1\nphase commit\n"
                                      "replace 12 34 MainController.exe\nrename x y\nend\n"},
        TJournalCase{"UnknownFormat", "ClientUpdater update journal 9\nphase commit\nend\n"},
        TJournalCase{"CommitCutShort", "ClientUpdater update journal 1\nphase commit\n"
                                       "replace 12 34 MainController.exe\n"}),
    [](const ::testing::TestParamInfo<TJournalCase>& AInfo) {
        return std::string(AInfo.param.Name);
    });

} // namespace
