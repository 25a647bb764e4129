// A start of the built "updater.exe" that finds an update journal planted by someone who can write
// the program folder: links to another folder on the way to the names it gives, or something else
// than a regular file at the journal's own name. The start ends at once with a clear error, the
// journal stays where it is, and nothing behind a link is touched.

#include "DemoSetup.h"
#include "HeadlessRunFixture.h"

#include "support/FolderSnapshot.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

namespace {

using E2e::TRun;

// First line of every planted journal; the oversized case also starts with it, so only its size
// sets it apart from a well-formed journal.
const QByteArray JournalHeader = "ClientUpdater update journal 1\n";

// One parameter of the suite: Name labels the instance, Plant builds the case in the program
// folder, and Reason is a substring the refusal on stderr must contain.
struct TPlantedCase
{
    const char* Name;
    // Plants the journal in AProgram; AVictim is a folder outside it, with "secret.txt",
    // "other.txt" and an empty "emptydir".
    std::function<void(const QString& AProgram, const QString& AVictim)> Plant;
    // What the refusal names.
    const char* Reason;

    // Lets gtest show a failing instance by its Name; the struct holds a std::function, so it has
    // no other readable form.
    friend void PrintTo(const TPlantedCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

// The ASSERTs return only from this helper, not from the caller; the test is still marked failed
// and goes on to fail at the updater run.
void WriteText(const QString& APath, const QByteArray& AText)
{
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << APath.toStdString();
    ASSERT_EQ(file.write(AText), AText.size());
}

// Every case plants at this one name, and the test body lstat's it before and after the run.
QString JournalIn(const QString& AProgram)
{
    return AProgram + QStringLiteral("/~update.~jnl");
}

// The first three journals are readable but name paths that cross a symbolic link into the victim
// folder; the last three put something other than a normal journal file at the journal's own name.
const TPlantedCase PlantedCases[] = {
    {"StagedNamesThroughALinkedStagingFolder",
     [](const QString& AProgram, const QString& AVictim) {
         // evil.~new is a link to the victim, so the staged file and folder the journal names are
         // secret.txt and emptydir behind it.
         ASSERT_TRUE(QFile::link(AVictim, AProgram + QStringLiteral("/evil.~new")));
         WriteText(JournalIn(AProgram), JournalHeader + "phase staging\n"
                                                        "staged evil.~new/secret.txt\n"
                                                        "folder evil.~new/emptydir\n");
     },
     "A symbolic link is on the way"},
    {"ACommitDeletionThroughAPlainLink",
     [](const QString& AProgram, const QString& AVictim) {
         ASSERT_TRUE(QFile::link(AVictim, AProgram + QStringLiteral("/plainlink")));
         // The delete line carries the real inode of other.txt behind the link, so the entry
         // matches that file and the refusal has to come from the link, not from an inode
         // mismatch.
         struct stat st = {};
         ASSERT_EQ(
             lstat(QFile::encodeName(AVictim + QStringLiteral("/other.txt")).constData(), &st), 0);
         WriteText(JournalIn(AProgram), JournalHeader + "phase commit\ndelete 0 " +
                                            QByteArray::number(quint64(st.st_ino)) +
                                            " plainlink/other.txt\nend\n");
     },
     "A symbolic link is on the way"},
    {"ACommitReplacementUnderALinkedFolder",
     [](const QString& AProgram, const QString& AVictim) {
         // The link sits one level below a real folder, so it is only caught if every component of
         // the path is checked, not just the first.
         ASSERT_TRUE(QDir().mkpath(AProgram + QStringLiteral("/plugins")));
         ASSERT_TRUE(QFile::link(AVictim, AProgram + QStringLiteral("/plugins/deep")));
         WriteText(JournalIn(AProgram), JournalHeader +
                                            "phase rollback\n"
                                            "staged plugins/deep/secret.txt.~new\n"
                                            "replace 1 2 plugins/deep/other.txt\nend\n");
     },
     "A symbolic link is on the way"},
    {"AFifoAtTheJournalsName",
     [](const QString& AProgram, const QString&) {
         // Opening a FIFO for reading would block; run.Finished in the test body reports such a
         // hang.
         ASSERT_EQ(mkfifo(QFile::encodeName(JournalIn(AProgram)).constData(), 0644), 0);
     },
     "is not a regular file"},
    {"ALinkAtTheJournalsName",
     [](const QString& AProgram, const QString& AVictim) {
         WriteText(AVictim + QStringLiteral("/journal"),
                   JournalHeader + "phase staging\nstaged secret.txt.~new\n");
         // The journal text is real but lives in the victim; the program folder holds only a link
         // to it.
         ASSERT_TRUE(QFile::link(AVictim + QStringLiteral("/journal"), JournalIn(AProgram)));
     },
     "is a symbolic link"},
    {"AnOversizedJournal",
     [](const QString& AProgram, const QString&) {
         QFile file(JournalIn(AProgram));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         const QByteArray start = JournalHeader + "phase staging\n";
         ASSERT_EQ(file.write(start), start.size());
         // Sparse: the size alone is past the bound.
         ASSERT_TRUE(file.resize((qint64(64) << 20) + 1));
     },
     "is larger than"},
};

class PlantedJournalRunTest : public HeadlessRunFixture,
                              public ::testing::WithParamInterface<TPlantedCase>
{};

TEST_P(PlantedJournalRunTest, TheStartEndsWithAClearErrorAndNothingBehindTheLinkIsTouched)
{
    StartServerAndLayOut();
    TempFolder victim;
    victim.WriteFile(QStringLiteral("secret.txt"), "secret");
    victim.WriteFile(QStringLiteral("other.txt"), "other");
    ASSERT_TRUE(QDir().mkpath(victim.PathOf(QStringLiteral("emptydir"))));
    const QString program = FSetup.ProgramFolder();
    GetParam().Plant(program, victim.Path());
    // Taken after Plant, so whatever planting wrote into the victim, such as the linked journal,
    // counts as the starting state.
    const TFolderSnapshot victimBefore = TakeFolderSnapshot(victim.Path());
    struct stat journalBefore = {};
    // lstat records the link or FIFO itself, not a target; its inode and size are compared after
    // the run.
    ASSERT_EQ(lstat(QFile::encodeName(JournalIn(program)).constData(), &journalBefore), 0);

    const TRun run = RunUpdater({QStringLiteral("/UPDATEMODE")});
    ASSERT_TRUE(run.Finished) << "the start hung";
    EXPECT_EQ(run.ExitCode, 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("Recovery refused: ")) &&
                run.Err.contains(QLatin1String(GetParam().Reason)))
        << run.Err.toStdString();
    EXPECT_TRUE(LogText().contains(QStringLiteral("Recovery refused: ")))
        << LogText().toStdString();

    EXPECT_EQ(SnapshotDifferences(victimBefore, TakeFolderSnapshot(victim.Path())), QStringList());
    // The journal stays as it was for the administrator.
    struct stat journalAfter = {};
    ASSERT_EQ(lstat(QFile::encodeName(JournalIn(program)).constData(), &journalAfter), 0);
    // Same inode and size: the journal was neither replaced by a new file nor truncated.
    EXPECT_EQ(journalAfter.st_ino, journalBefore.st_ino);
    EXPECT_EQ(journalAfter.st_size, journalBefore.st_size);
}

// Instances are named after Name, which must stay a valid gtest identifier (letters and digits
// only).
INSTANTIATE_TEST_SUITE_P(PlantedJournal, PlantedJournalRunTest, ::testing::ValuesIn(PlantedCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

} // namespace
