// The durable journal of an update run, the recovery a start makes of a run that was killed, and
// the lock that keeps two updaters out of one program folder.

#include "update/UpdateRecovery.h"

#include "common/NError.h"
#include "update/DurableFiles.h"
#include "update/FileOperations.h"
#include "update/FolderLock.h"
#include "update/UpdateJournal.h"
#include "update/UpdaterTransaction.h"

#include "support/BootLogCapture.h"
#include "support/FolderSnapshot.h"
#include "support/RecordingUserInteraction.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(UpdateJournalTest, RecordsSurviveTheirTextAndDamageIsRefused)
{
    TJournalRecord record;
    record.Phase = TJournalPhase::Commit;
    record.CreatedFolders = {QStringLiteral("new folder"), QStringLiteral("new folder/inner"),
                             QStringLiteral("staged.~new"), QStringLiteral("staged.~new/in")};
    record.StagedFiles = {QStringLiteral("new folder/inner/a b.dll.~new"),
                          QStringLiteral("Клиент.exe.~new"), QStringLiteral("staged.~new/in/c")};
    record.Changes = {{QStringLiteral("Клиент.exe"), true, true, 12, 34},
                      {QStringLiteral("new folder/inner/a b.dll"), true, false, 56, 0},
                      {QStringLiteral("staged"), true, false, 90, 0},
                      {QStringLiteral("old\nline.dll"), false, false, 0, 78}};
    EXPECT_EQ(TUpdateJournal::Parse(TUpdateJournal::Format(record)), record);

    const QByteArray text = TUpdateJournal::Format(record);
    const struct
    {
        const char* Name;
        QByteArray Text;
    } damaged[] = {
        {"no header", text.mid(text.indexOf('\n') + 1)},
        {"commit without its end", text.left(text.lastIndexOf("end"))},
        {"a path out of the folder", text + ""},
        {"an unknown line", QByteArray(text).replace("end\n", "rename x y\nend\n")},
        {"a staged name as a target",
         QByteArray(text).replace("delete 0 78 old%0Aline.dll", "delete 0 78 old.dll.~del")},
        {"the journal as a target",
         QByteArray(text).replace("delete 0 78 old%0Aline.dll", "delete 0 78 ~update.~jnl")},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.Name);
        QByteArray broken = d.Text;
        if (QByteArrayView(d.Name) == "a path out of the folder")
            broken.replace("add 56 0 new%20folder", "add 56 0 ..%2Fnew%20folder");
        EXPECT_THROW(TUpdateJournal::Parse(broken), Exception);
    }

    // A staging record ends where a crash cut it: a torn or zeroed tail is left out.
    const QByteArray staging = "ClientUpdater update journal 1\nphase staging\n"
                               "folder sub\nstaged sub/a.dll.~new\nstaged sub/b.d";
    const TJournalRecord cut = TUpdateJournal::Parse(staging);
    EXPECT_EQ(cut.CreatedFolders, QStringList(QStringLiteral("sub")));
    EXPECT_EQ(cut.StagedFiles, QStringList(QStringLiteral("sub/a.dll.~new")));
    EXPECT_EQ(TUpdateJournal::Parse(staging.left(staging.lastIndexOf("staged sub/b")) +
                                    QByteArray(7, '\0') + "\n")
                  .StagedFiles,
              QStringList(QStringLiteral("sub/a.dll.~new")));
    // Only staged names, and names in staged folders, are ever removed for a journal.
    for (const char* line : {"staged MainController.exe\n", "staged plugins/Chart.dll\n",
                             "staged plugins.~newer/Chart.dll\n"}) {
        EXPECT_TRUE(TUpdateJournal::Parse(
                        QByteArray("ClientUpdater update journal 1\nphase staging\n") + line)
                        .StagedFiles.isEmpty())
            << line;
    }
}

// One replacement (a.dll), a new folder staged whole (sub, as sub.~new with n.dll in it) and one
// deletion (z.dll), staged as an engine stages them, and the commit's steps done one by one.
struct TStagedWorld
{
    TStagedWorld()
    {
        Folder.WriteFile(QStringLiteral("a.dll"), "old a");
        Folder.WriteFile(QStringLiteral("z.dll"), "old z");
        Folder.WriteFile(QStringLiteral("MainController.exe"), "client");
        Old = TakeFolderSnapshot(Folder.Path());

        Journal = std::make_unique<TUpdateJournal>(Folder.Path());
        Journal->BeginStaging();
        Journal->NoteStagedFile(Path("a.dll.~new"));
        Folder.WriteFile(QStringLiteral("a.dll.~new"), "new a");
        Journal->NoteCreatedFolder(Path("sub.~new"));
        Journal->NoteStagedFile(Path("sub.~new/n.dll"));
        Folder.WriteFile(QStringLiteral("sub.~new/n.dll"), "new n");

        const TFolderSnapshot staged = TakeFolderSnapshot(Folder.Path());
        New = Old;
        New[QStringLiteral("a.dll")] = staged.value(QStringLiteral("a.dll.~new"));
        New.remove(QStringLiteral("z.dll"));
        New[QStringLiteral("sub/")] = staged.value(QStringLiteral("sub.~new/"));
        New[QStringLiteral("sub/n.dll")] = staged.value(QStringLiteral("sub.~new/n.dll"));

        Record.StagedFiles = Journal->StagedFiles();
        Record.CreatedFolders = Journal->CreatedFolders();
        Record.Changes = {{QStringLiteral("a.dll"), true, true, InodeOf(Path("a.dll.~new")),
                           InodeOf(Path("a.dll"))},
                          {QStringLiteral("sub"), true, false, InodeOf(Path("sub.~new")), 0},
                          {QStringLiteral("z.dll"), false, false, 0, InodeOf(Path("z.dll"))}};
    }

    QString Path(const char* ARelative) const
    {
        return Folder.PathOf(QString::fromLatin1(ARelative));
    }

    // The first ASteps steps of the commit, as CommitChanges takes them.
    void CommitSteps(int ASteps)
    {
        const std::function<bool()> steps[] = {
            [&] { return ExchangeFiles(Path("a.dll.~new"), Path("a.dll")); },
            [&] { return RenameFile(Path("a.dll.~new"), Path("a.dll.~del")); },
            [&] { return RenameFile(Path("sub.~new"), Path("sub")); },
            [&] { return RenameFile(Path("z.dll"), Path("z.dll.~del")); },
            [&] { return QFile::remove(Path("a.dll.~del")); },
            [&] { return QFile::remove(Path("z.dll.~del")); },
        };
        for (int i = 0; i < ASteps; ++i)
            ASSERT_TRUE(steps[i]()) << "step " << i;
    }

    TempFolder Folder;
    TFolderSnapshot Old;
    TFolderSnapshot New;
    std::unique_ptr<TUpdateJournal> Journal;
    TJournalRecord Record;
};

TEST(RecoveryTest, AKilledRunEndsWholeOldOrWholeNewAndASecondRecoveryFindsNothing)
{
    BootLogCapture log;
    const struct
    {
        TJournalPhase Phase;
        int LastStep;
        TRecoveryResult Result;
    } phases[] = {
        {TJournalPhase::Staging, 0, TRecoveryResult::rcRolledBack},
        {TJournalPhase::Commit, 6, TRecoveryResult::rcRolledForward},
        {TJournalPhase::Rollback, 4, TRecoveryResult::rcRolledBack},
    };
    for (const auto& phase : phases) {
        for (int steps = 0; steps <= phase.LastStep; ++steps) {
            SCOPED_TRACE(testing::Message()
                         << "phase " << int(phase.Phase) << ", " << steps << " steps done");
            TStagedWorld world;
            world.Record.Phase = phase.Phase;
            if (phase.Phase != TJournalPhase::Staging)
                world.Journal->Write(world.Record);
            world.CommitSteps(steps);
            const qsizetype logged = log.Lines().size();

            EXPECT_EQ(RecoverInterruptedUpdate(world.Folder.Path()), phase.Result);
            const TFolderSnapshot& expected =
                phase.Result == TRecoveryResult::rcRolledForward ? world.New : world.Old;
            EXPECT_EQ(SnapshotDifferences(expected, TakeFolderSnapshot(world.Folder.Path())),
                      QStringList());
            const QStringList lines = log.Lines().mid(logged);
            ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
            EXPECT_TRUE(
                lines.last().startsWith(QStringLiteral("Recovery: the interrupted update was ")))
                << lines.last().toStdString();
            EXPECT_EQ(RecoverInterruptedUpdate(world.Folder.Path()), TRecoveryResult::rcNothing);
        }
    }
}

// A commit that can no longer be completed (a folder took a target's name) is undone instead.
TEST(RecoveryTest, ACommitThatCannotBeCompletedIsUndone)
{
    BootLogCapture log;
    TStagedWorld world;
    world.Record.Phase = TJournalPhase::Commit;
    world.Journal->Write(world.Record);
    world.Folder.WriteFile(QStringLiteral("sub/n.dll/keep"), "someone's");
    TFolderSnapshot expected = world.Old;
    const TFolderSnapshot now = TakeFolderSnapshot(world.Folder.Path());
    for (const char* kept : {"sub/", "sub/n.dll/", "sub/n.dll/keep"})
        expected[QString::fromLatin1(kept)] = now.value(QString::fromLatin1(kept));

    EXPECT_EQ(RecoverInterruptedUpdate(world.Folder.Path()), TRecoveryResult::rcRolledBack);
    EXPECT_EQ(SnapshotDifferences(expected, TakeFolderSnapshot(world.Folder.Path())),
              QStringList());
}

TEST(FolderLockTest, ASecondHolderWaitsItsTimeThenFailsWithTheMessage)
{
    TempFolder folder;
    BootLogCapture log;
    const QString message = QStringLiteral("Папку программы ") + folder.Path() +
                            QStringLiteral(" обновляет другой процесс.");
    {
        const TFolderLock first(folder.Path(), 0);
        EXPECT_TRUE(first.IsHeld());
        QElapsedTimer waited;
        waited.start();
        try {
            const TFolderLock second(folder.Path(), 300);
            ADD_FAILURE() << "the second lock was taken";
        } catch (const ENError& e) {
            EXPECT_EQ(e.Message(), message);
            EXPECT_EQ(e.Code(), -1);
        }
        EXPECT_GE(waited.elapsed(), 300);
        EXPECT_EQ(log.Lines(), QStringList(message));
    }
    // Let go with its holder; nothing is left in the folder.
    {
        const TFolderLock again(folder.Path(), 0);
        EXPECT_TRUE(again.IsHeld());
    }
    EXPECT_TRUE(TakeFolderSnapshot(folder.Path()).isEmpty());
}

// A user who may only read the program folder holds what locks he can take for a while, as a
// separate process with another user's rights: the lock of an updater is taken at once all the
// same, and let go leaves nothing behind. The lock file a killed holder left is taken over.
TEST(FolderLockTest, AReaderOfTheFolderCannotBlockAWriter)
{
    if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
        GTEST_SKIP() << "needs root, setpriv and flock (util-linux) to run a reader";
    const struct
    {
        const char* Name;
        bool LeftLockFile;  // a killed holder left the lock file
        const char* Locked; // what the reader locks, relative to the folder ("" the folder)
    } cases[] = {
        {"the folder itself", false, ""},
        {"the lock file a killed holder left", true, "~update.lock.~jnl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder root;
        const QString folder = root.PathOf(QStringLiteral("program"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(chmod(QFile::encodeName(root.Path()).constData(), 0755), 0);
        ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0755), 0);
        if (c.LeftLockFile) {
            // As a killed writer leaves it: the name stays, the lock went with the process.
            const int fd =
                open(QFile::encodeName(folder + QStringLiteral("/~update.lock.~jnl")).constData(),
                     O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        QProcess reader;
        reader.setProcessChannelMode(QProcess::MergedChannels);
        const QString locked =
            *c.Locked ? folder + QLatin1Char('/') + QLatin1String(c.Locked) : folder;
        reader.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                      QStringLiteral("--clear-groups"), QStringLiteral("flock"),
                      QStringLiteral("--nonblock"), locked, QStringLiteral("sleep"),
                      QStringLiteral("5")});
        ASSERT_TRUE(reader.waitForStarted());
        // Time for the reader to take what it can; a reader that could not ends at once.
        reader.waitForFinished(500);
        {
            const TFolderLock writer(folder, 300);
            EXPECT_TRUE(writer.IsHeld());
        }
        EXPECT_TRUE(TakeFolderSnapshot(folder).isEmpty());
        reader.kill();
        reader.waitForFinished();
    }
}

// While it waits for the other holder the lock keeps the program's windows responsive.
TEST(FolderLockTest, TheWaitRunsThePendingEvents)
{
    TempFolder folder;
    BootLogCapture log;
    auto user = std::make_shared<TRecordingUserInteraction>();
    const TScopedUserInteraction scope(user);
    const TFolderLock first(folder.Path(), 0);
    bool served = false;
    QTimer::singleShot(0, [&served] { served = true; });
    EXPECT_THROW(TFolderLock(folder.Path(), 250), ENError);
    EXPECT_GE(user->ProcessEventsCalls(), 2);
    EXPECT_TRUE(served);
    EXPECT_TRUE(user->Boxes().isEmpty());
}

} // namespace
