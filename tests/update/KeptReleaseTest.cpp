// The previous release a commit keeps in the program folder, its list, and putting it back.

#include "update/KeptRelease.h"

#include "common/Exceptions.h"
#include "update/DurableFiles.h"
#include "update/ReleaseIdentity.h"
#include "update/ReleaseRevert.h"
#include "update/UpdateJournal.h"
#include "update/UpdateStaging.h"
#include "update/UpdaterTransaction.h"

#include "support/BootLogCapture.h"
#include "support/FolderSnapshot.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every field is filled, including a reason over two lines, a path with a non-ASCII folder and a
// space, and a name holding percent signs, so the round trip passes through whatever escaping the
// text needs. Spaces come out as %20.
TKeptRelease SampleList()
{
    TKeptRelease kept;
    kept.State = TKeptState::Reverting;
    kept.Release = QStringLiteral("signed stable 7");
    kept.Installed = QDateTime(QDate(2026, 12, 1), QTime(8, 30), Qt::UTC);
    kept.Reason =
        QStringLiteral("the client ended with signal 11 (Segmentation fault)\nafter 0.2 s");
    // Each change pairs a path in the program folder with whether its previous file was kept: true
    // for a file the release replaced or deleted, false for one it added, as the commit test's
    // expected list shows.
    kept.Changes = {{QStringLiteral("MainController.exe"), true},
                    {QStringLiteral("Отчёты/new plug-in.dll"), false},
                    {QStringLiteral("odd%name 100%.dll"), true}};
    return kept;
}

// The valid text must parse back to an equal list. Each variant below is made from that text by
// one edit, and each must be refused with an Exception rather than read as a shorter or altered
// list.
TEST(KeptReleaseListTest, SurvivesItsTextAndRefusesDamage)
{
    const TKeptRelease kept = SampleList();
    const QByteArray text = FormatKeptRelease(kept);
    EXPECT_EQ(ParseKeptRelease(text), kept);

    // The edits rest on the layout seen here: a header line, lines such as state reverting and
    // kept MainController.exe, and a closing end line. %2F is an escaped slash, so the path cases
    // decode to ../MainController.exe and /etc/MainController.exe.
    const struct
    {
        const char* Name;
        QByteArray Text;
    } damaged[] = {
        {"no header", text.mid(text.indexOf('\n') + 1)},
        {"cut short", text.left(text.size() - 5)},
        {"no end line", text.left(text.lastIndexOf("end"))},
        {"a path out of the folder", QByteArray(text).replace("kept Main", "kept ..%2FMain")},
        {"an absolute path", QByteArray(text).replace("kept Main", "kept %2Fetc%2FMain")},
        {"an unknown line", QByteArray(text).replace("end\n", "restore x\nend\n")},
        {"no state", QByteArray(text).replace("state reverting\n", "")},
        {"an unknown state", QByteArray(text).replace("state reverting", "state done")},
        {"no release", QByteArray(text).replace("release signed%20stable%207\n", "")},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.Name);
        EXPECT_THROW(ParseKeptRelease(d.Text), Exception);
    }
}

// Only a name's first component counts. The kept folder and both journal names match in any letter
// case and with either separator. A longer suffix, the same name inside a subfolder, or the bare
// word do not match.
TEST(KeptReleaseListTest, KeptFolderKeysAreTheUpdatesOwn)
{
    for (const char* key : {"~previous.~old", "~previous.~old\\a.dll", "~PREVIOUS.~OLD/sub/b",
                            "~previous.~jnl", "~previous.next.~jnl"})
        EXPECT_TRUE(IsStagingName(QString::fromLatin1(key))) << key;
    for (const char* key : {"~previous.~older\\a.dll", "sub\\~previous.~old\\a.dll", "previous"})
        EXPECT_FALSE(IsStagingName(QString::fromLatin1(key))) << key;
}

// Without a signature the identity starts with unsigned and is drawn from the plan. It must not
// depend on the plan's order, but it must change with a file's time or CRC, or with a missing
// item.
TEST(ReleaseIdentityTest, TellsReleasesApartAndIgnoresThePlansOrder)
{
    const TPlanItem client{QStringLiteral("MainController.exe"),
                           TPlanAction::Replace,
                           100,
                           TPlanReason::Newer,
                           0,
                           {},
                           46000.5};
    const TPlanItem report{QStringLiteral("Reports\\A.dll"),
                           TPlanAction::Add,
                           7,
                           TPlanReason::NotPresent,
                           0,
                           {},
                           46000.25};
    const TPlanItem gone{QStringLiteral("Old.dll"), TPlanAction::Delete, 5,
                         TPlanReason::NotInSource};
    const QString identity = ReleaseIdentityOf({client, report, gone}, std::nullopt);
    EXPECT_TRUE(identity.startsWith(QStringLiteral("unsigned "))) << identity.toStdString();
    EXPECT_EQ(ReleaseIdentityOf({gone, report, client}, std::nullopt), identity);
    // The size of the file a deletion removes is the program folder's, not the release's.
    TPlanItem goneBigger = gone;
    goneBigger.Size = 50;
    EXPECT_EQ(ReleaseIdentityOf({client, report, goneBigger}, std::nullopt), identity);

    // Another content of the same size and name is another release.
    TPlanItem touched = client;
    // With the time counted in days, 1.0 / 86400 moves it by one second, so 46000.5 becomes about
    // 46000.5000116.
    touched.SourceTime += 1.0 / 86400;
    TPlanItem otherCrc = client;
    otherCrc.CRC = 0x1234;
    for (const TPlanItem& changed : {touched, otherCrc})
        EXPECT_NE(ReleaseIdentityOf({changed, report, gone}, std::nullopt), identity);
    // Dropping the deletion alone also gives another identity.
    EXPECT_NE(ReleaseIdentityOf({client, report}, std::nullopt), identity);
    // An empty plan names no release at all.
    EXPECT_TRUE(ReleaseIdentityOf({}, std::nullopt).isEmpty());

    // A signed release is named by its channel and sequence alone, so a plan of one item still
    // gives signed stable 42.
    TSignedRelease release;
    release.Info.Channel = QStringLiteral("stable");
    release.Info.Sequence = 42;
    EXPECT_EQ(ReleaseIdentityOf({client}, release), QStringLiteral("signed stable 42"));
}

// A program folder in which a commit keeps the previous release, as the engines stage it.
class KeptReleaseTest : public ::testing::Test
{
protected:
    // Two files are replaced by the release, Legacy.ocx is deleted and keep.txt is left alone.
    // Legacy.ocx is made read-only so the kept copy can show its mode survived. The client's inode
    // is recorded to tell a moved file from a copy.
    void SetUp() override
    {
        FClient.WriteFile(QStringLiteral("MainController.exe"), "client 5.1");
        FClient.WriteFile(QStringLiteral("lib/Core.so"), "core 5.1");
        FClient.WriteFile(QStringLiteral("Legacy.ocx"), "legacy");
        FClient.WriteFile(QStringLiteral("keep.txt"), "untouched");
        chmod(QFile::encodeName(Path(QStringLiteral("Legacy.ocx"))).constData(), 0444);
        FBefore = TakeFolderSnapshot(FClient.Path());
        FOldClientInode = InodeOf(Path(QStringLiteral("MainController.exe")));
    }

    // CommitRelease creates the global transaction and the tests still read it after committing,
    // so it is freed only here.
    void TearDown() override { TUpdaterTransaction::GlobalFreeInstance(); }

    QString Path(const QString& ARelative) const { return FClient.PathOf(ARelative); }

    // Release 5.2: the client and a library replaced, a plug-in added in a new folder, a file
    // added beside the client, one deleted; committed with the previous files kept.
    void CommitRelease()
    {
        // A replacement is staged as two changes: the delete of name.~del before the copy of
        // name.~new. plugins.~new is copied as a folder, New.dll.~new is added, and
        // Legacy.ocx.~del is deleted with nothing in its place.
        TUpdaterTransaction::GlobalInitInstance();
        TUpdaterTransaction& transaction = TUpdaterTransaction::GlobalInstance();
        transaction.UseJournal(FClient.Path());
        for (const char* name : {"MainController.exe", "lib/Core.so"}) {
            const QString target = Path(QString::fromLatin1(name));
            transaction.AddChange(target + StagedDelSuffix, actDelete);
            FClient.WriteFile(QString::fromLatin1(name) + StagedNewSuffix,
                              QByteArray(name) + " 5.2");
            transaction.AddChange(target + StagedNewSuffix, actCopy);
        }
        FClient.WriteFile(QStringLiteral("plugins.~new/Chart.dll"), "chart");
        transaction.AddChange(Path(QStringLiteral("plugins.~new")), actCopyFolder);
        FClient.WriteFile(QStringLiteral("New.dll.~new"), "new");
        transaction.AddChange(Path(QStringLiteral("New.dll.~new")), actCopy);
        transaction.AddChange(Path(QStringLiteral("Legacy.ocx.~del")), actDelete);
        // Called before CommitChanges, this makes the commit move the previous files into the kept
        // folder instead of removing them, as the inode checks in the first test expect.
        transaction.KeepOldFilesIn(KeptFolderOf(FClient.Path()));
        transaction.CommitChanges();
        // The first test checks that no journal file is left in the folder after this.
        transaction.EndJournal();
    }

    // The changes come from the live transaction, so this must run after CommitRelease and before
    // TearDown frees it. State stays at its default, which the refusal test reads back as
    // Watching.
    TKeptRelease ListOfCommit() const
    {
        TKeptRelease kept;
        kept.Release = QStringLiteral("unsigned 5.2");
        kept.Installed = QDateTime::currentDateTimeUtc();
        kept.Changes = TUpdaterTransaction::GlobalInstance().KeptChanges();
        return kept;
    }

    // The folder as before, but for the list that says the release was put back.
    void ExpectFolderAsBefore() const
    {
        TFolderSnapshot now = TakeFolderSnapshot(FClient.Path());
        EXPECT_TRUE(now.remove(KeptListName) == 1) << "no list left";
        EXPECT_EQ(SnapshotDifferences(FBefore, now), QStringList());
        // The same file came back, not a copy of it.
        EXPECT_EQ(InodeOf(Path(QStringLiteral("MainController.exe"))), FOldClientInode);
    }

    TempFolder FClient;
    BootLogCapture FLog;
    TFolderSnapshot FBefore;
    quint64 FOldClientInode = 0;
};

TEST_F(KeptReleaseTest, CommitMovesThePreviousFilesAsideAndTheRevertPutsThemBack)
{
    CommitRelease();
    const TUpdaterTransaction& transaction = TUpdaterTransaction::GlobalInstance();
    ASSERT_TRUE(transaction.KeptEveryOldFile());
    EXPECT_EQ(FClient.ReadFile(QStringLiteral("MainController.exe")), "MainController.exe 5.2");
    EXPECT_FALSE(FClient.Exists(QStringLiteral("Legacy.ocx")));
    // The previous files, moved (the same inode, mode and content), nothing left staged.
    const QString kept = KeptFolderOf(FClient.Path());
    EXPECT_EQ(InodeOf(kept + QStringLiteral("/MainController.exe")), FOldClientInode);
    const TFolderSnapshot keptFiles = TakeFolderSnapshot(kept);
    EXPECT_EQ(keptFiles.value(QStringLiteral("lib/Core.so")).Content, "core 5.1");
    EXPECT_EQ(keptFiles.value(QStringLiteral("Legacy.ocx")).Mode, 0444u);
    EXPECT_EQ(keptFiles.size(), 4); // two files, one folder, the deleted file
    // QList equality is ordered, so the transaction must report its changes in exactly this order.
    // Paths are relative, use / and carry no staged suffix.
    const QList<TKeptChange> expected = {{QStringLiteral("lib/Core.so"), true},
                                         {QStringLiteral("MainController.exe"), true},
                                         {QStringLiteral("New.dll"), false},
                                         {QStringLiteral("plugins"), false},
                                         {QStringLiteral("Legacy.ocx"), true}};
    EXPECT_EQ(transaction.KeptChanges(), expected);
    EXPECT_FALSE(QFileInfo::exists(Path(JournalFileName)));

    // CompletePendingRevert acts on a list in the Reverting state and returns true once it has put
    // the previous release back.
    TKeptRelease list = ListOfCommit();
    list.State = TKeptState::Reverting;
    list.Reason = QStringLiteral("test");
    WriteKeptRelease(FClient.Path(), list);
    ASSERT_TRUE(CompletePendingRevert(FClient.Path()));
    ExpectFolderAsBefore();
    const std::optional<TKeptRelease> after = ReadKeptRelease(FClient.Path());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->State, TKeptState::Reverted);
    EXPECT_EQ(after->Release, list.Release);
    // The list keeps its release name but drops its changes, so nothing is left to undo.
    EXPECT_TRUE(after->Changes.isEmpty());
    // Done once: nothing more is asked for.
    EXPECT_FALSE(CompletePendingRevert(FClient.Path()));
    EXPECT_FALSE(RequestRevert(FClient.Path(), QStringLiteral("again")));
}

TEST_F(KeptReleaseTest, RevertCutShortAfterItsCommitIsFinishedAtTheNextStart)
{
    CommitRelease();
    TKeptRelease list = ListOfCommit();
    list.State = TKeptState::Reverting;
    list.Reason = QStringLiteral("test");
    WriteKeptRelease(FClient.Path(), list);
    // As a kill between the revert's commit and its list leaves the folder: the previous files
    // back (the kept ones, linked), the added ones gone, the list still asking.
    const QString kept = KeptFolderOf(FClient.Path());
    // link gives the kept file a second name, so the target has the old inode while the kept
    // folder still holds it.
    for (const char* name : {"MainController.exe", "lib/Core.so", "Legacy.ocx"}) {
        const QString target = Path(QString::fromLatin1(name));
        QFile::remove(target);
        ASSERT_EQ(link(QFile::encodeName(kept + '/' + QString::fromLatin1(name)).constData(),
                       QFile::encodeName(target).constData()),
                  0);
    }
    QFile::remove(Path(QStringLiteral("New.dll")));
    QDir(Path(QStringLiteral("plugins"))).removeRecursively();

    // Settling must also remove the kept folder, since the SetUp snapshot has none, and must mark
    // the list Reverted.
    SettleKeptRelease(FClient.Path());
    ExpectFolderAsBefore();
    EXPECT_EQ(ReadKeptRelease(FClient.Path())->State, TKeptState::Reverted);
}

// RequestRevert refuses while no list exists, and when the named release is not the one the list
// holds; a refusal leaves the list Watching.
TEST_F(KeptReleaseTest, RevertOfAnotherReleaseOrWithoutAListIsRefused)
{
    CommitRelease();
    EXPECT_FALSE(RequestRevert(FClient.Path(), QStringLiteral("no list yet")));
    WriteKeptRelease(FClient.Path(), ListOfCommit());
    EXPECT_FALSE(RequestRevert(FClient.Path(), QStringLiteral("test"), QStringLiteral("other")));
    EXPECT_EQ(ReadKeptRelease(FClient.Path())->State, TKeptState::Watching);

    // Dropped after a passed check: the kept files go, nothing can be put back.
    DiscardKeptRelease(FClient.Path());
    // Both the kept folder and its list are removed, so any later request fails and the new
    // release stays installed.
    EXPECT_FALSE(QFileInfo::exists(KeptFolderOf(FClient.Path())));
    EXPECT_FALSE(QFileInfo::exists(KeptListOf(FClient.Path())));
    EXPECT_FALSE(RequestRevert(FClient.Path(), QStringLiteral("test")));
    EXPECT_EQ(FClient.ReadFile(QStringLiteral("MainController.exe")), "MainController.exe 5.2");
}

// Whoever can write the program folder can write the list too: a list that leads through a link
// out of the folder neither removes nor reads anything there.
TEST_F(KeptReleaseTest, PlantedListThroughALinkTouchesNothingOutsideTheFolder)
{
    // Two links lead to the same outside folder: elsewhere in the program folder, and linked
    // inside the kept folder.
    TempFolder outside;
    outside.WriteFile(QStringLiteral("secret.txt"), "secret");
    ASSERT_TRUE(QFile::link(outside.Path(), Path(QStringLiteral("elsewhere"))));
    QDir().mkpath(KeptFolderOf(FClient.Path()));
    ASSERT_TRUE(
        QFile::link(outside.Path(), KeptFolderOf(FClient.Path()) + QStringLiteral("/linked")));
    const TFolderSnapshot before = TakeFolderSnapshot(FClient.Path());

    // The first list would remove an added file reached through elsewhere; the second would move
    // back a kept file reached through linked. Each revert must throw before doing either.
    for (const TKeptChange& change : {TKeptChange{QStringLiteral("elsewhere/secret.txt"), false},
                                      TKeptChange{QStringLiteral("MainController.exe"), true}}) {
        SCOPED_TRACE(change.Target.toStdString());
        TKeptRelease list;
        list.State = TKeptState::Reverting;
        list.Release = QStringLiteral("unsigned planted");
        list.Changes = {change};
        if (change.Kept) {
            // The kept file is reached only through the link in the kept folder.
            list.Changes = {{QStringLiteral("linked/secret.txt"), true}};
        }
        WriteKeptRelease(FClient.Path(), list);
        EXPECT_THROW(CompletePendingRevert(FClient.Path()), Exception);
        EXPECT_EQ(outside.ReadFile(QStringLiteral("secret.txt")), "secret");
        EXPECT_FALSE(FClient.Exists(QStringLiteral("linked/secret.txt")));
    }
    // The lists the loop wrote are dropped from both snapshots; everything else, the links
    // included, must be as it was.
    TFolderSnapshot now = TakeFolderSnapshot(FClient.Path());
    now.remove(KeptListName);
    TFolderSnapshot expected = before;
    expected.remove(KeptListName);
    EXPECT_EQ(SnapshotDifferences(expected, now), QStringList());
}

} // namespace
