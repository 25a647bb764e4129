#include "update/UpdaterTransaction.h"

#include "common/Exceptions.h"
#include "common/NError.h"
#include "update/FileOperations.h"

#include "support/BootLogCapture.h"
#include "support/FolderSnapshot.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <ostream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString CopyFailed = QStringLiteral("Не удалось скопировать файл: ");

QString Del(const QString& APath)
{
    return APath + StagedDelSuffix;
}

QString New(const QString& APath)
{
    return APath + StagedNewSuffix;
}

void SetMode(const QString& APath, mode_t AMode)
{
    ASSERT_EQ(chmod(QFile::encodeName(APath).constData(), AMode), 0) << APath.toStdString();
}

bool RunningAsRoot()
{
    return geteuid() == 0;
}

// Sets or clears a folder's immutable flag (no name may be added or removed there, not even by
// root); false when the file system or the caller's rights do not allow it.
bool SetImmutable(const QString& AFolder, bool AOn)
{
    const int folder = open(QFile::encodeName(AFolder).constData(), O_RDONLY | O_DIRECTORY);
    if (folder < 0)
        return false;
    int flags = 0;
    bool done = ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = AOn ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0;
    }
    const int error = errno;
    close(folder);
    errno = error;
    return done;
}

// The journal as "name action" lines, in its order.
QStringList JournalOf(const TUpdaterTransaction& ATransaction)
{
    QStringList lines;
    for (const auto& change : ATransaction.ChangesList())
        lines.append(change.Key + QLatin1Char(' ') + QString::number(*change.Data));
    return lines;
}

} // namespace

// A client folder in which changes are staged the way the update engines stage them, through
// the process-wide transaction.
class UpdaterTransactionTest : public ::testing::Test
{
public:
    void SetUp() override { TUpdaterTransaction::GlobalInitInstance(); }
    void TearDown() override
    {
        TUpdaterTransaction::GlobalFreeInstance();
        // A test that locked a folder unlocks it here, so that the folder can be removed.
        for (const QString& folder : FLocked)
            chmod(QFile::encodeName(folder).constData(), 0755);
        for (const QString& folder : FImmutable)
            SetImmutable(folder, false);
    }

    QString Path(const QString& ARelative) const { return FClient.PathOf(ARelative); }

    // The new content is written beside the old file, which stays in place, planned to go aside.
    void StageReplace(const QString& ARelative, const QByteArray& AContent)
    {
        const QString target = Path(ARelative);
        TUpdaterTransaction::GlobalAddChange(Del(target), actDelete);
        FClient.WriteFile(ARelative + StagedNewSuffix, AContent);
        TUpdaterTransaction::GlobalAddChange(New(target), actCopy);
    }
    void StageAdd(const QString& ARelative, const QByteArray& AContent)
    {
        FClient.WriteFile(ARelative + StagedNewSuffix, AContent);
        TUpdaterTransaction::GlobalAddChange(New(Path(ARelative)), actCopy);
    }
    void StageDelete(const QString& ARelative)
    {
        TUpdaterTransaction::GlobalAddChange(Del(Path(ARelative)), actDelete);
    }
    void Lock(const QString& ARelative)
    {
        FLocked.append(Path(ARelative));
        SetMode(Path(ARelative), 0555);
    }

    TFolderSnapshot Snapshot() const { return TakeFolderSnapshot(FClient.Path()); }

    TempFolder FClient;
    BootLogCapture FLog;
    QStringList FLocked;
    QStringList FImmutable;
};

TEST_F(UpdaterTransactionTest, JournalIsSortedCaseInsensitiveAndKeepsTheFirstAction)
{
    TUpdaterTransaction transaction;
    transaction.AddChange(QStringLiteral("/c/b.dll.~new"), actCopy);
    transaction.AddChange(QStringLiteral("/c/A.dll.~del"), actDelete);
    transaction.AddChange(QStringLiteral("/c/a.DLL.~DEL"), actCopy);
    transaction.AddChange(QStringLiteral("/c/b.dll.~new"), actCopy);
    transaction.AddChange(QStringLiteral("/c/B.DLL.~new"), actDelete);
    transaction.AddChange(QStringLiteral("\\c\\sub\\x.~new"), actCopy);

    EXPECT_EQ(JournalOf(transaction),
              QStringList({QStringLiteral("/c/A.dll.~del 1"), QStringLiteral("/c/b.dll.~new 0"),
                           QStringLiteral("/c/sub/x.~new 0")}));
    EXPECT_TRUE(transaction.CommitedChanges().IsEmpty());
}

TEST_F(UpdaterTransactionTest, OnlyStagedNamesAreRecorded)
{
    TUpdaterTransaction transaction;
    for (const char* name : {"/c/a.dll", "", ".~new", "/c/a.~new.txt", "/c/a.new"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(transaction.AddChange(QString::fromUtf8(name), actCopy), Exception);
    }
    EXPECT_TRUE(transaction.ChangesList().IsEmpty());
}

TEST_F(UpdaterTransactionTest, GlobalInstanceLifecycle)
{
    TUpdaterTransaction::GlobalFreeInstance();
    EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());

    // Without an instance nothing is recorded; a commit then works on a new, empty instance.
    const QString target = FClient.WriteFile(QStringLiteral("a.dll"), "old");
    FClient.WriteFile(QStringLiteral("a.dll.~new"), "new");
    TUpdaterTransaction::GlobalAddChange(New(target), actCopy);
    EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
    const TFolderSnapshot before = Snapshot();
    EXPECT_NO_THROW(TUpdaterTransaction::GlobalCommitChanges());
    ASSERT_TRUE(TUpdaterTransaction::HasGlobalInstance());
    EXPECT_TRUE(TUpdaterTransaction::GlobalInstance().ChangesList().IsEmpty());
    EXPECT_EQ(SnapshotDifferences(before, Snapshot()), QStringList());

    // A new instance starts empty, whatever the one before held.
    TUpdaterTransaction::GlobalAddChange(New(target), actCopy);
    EXPECT_EQ(TUpdaterTransaction::GlobalInstance().ChangesList().Count(), 1);
    TUpdaterTransaction::GlobalInitInstance();
    EXPECT_TRUE(TUpdaterTransaction::GlobalInstance().ChangesList().IsEmpty());

    // Freeing the instance touches nothing on disk.
    TUpdaterTransaction::GlobalAddChange(New(target), actCopy);
    TUpdaterTransaction::GlobalFreeInstance();
    EXPECT_FALSE(TUpdaterTransaction::HasGlobalInstance());
    EXPECT_EQ(SnapshotDifferences(before, Snapshot()), QStringList());

    // The rollback also creates an instance on demand.
    TUpdaterTransaction::GlobalRollbackChanges();
    EXPECT_TRUE(TUpdaterTransaction::HasGlobalInstance());
    EXPECT_EQ(SnapshotDifferences(before, Snapshot()), QStringList());
    EXPECT_EQ(FLog.Lines(), QStringList());
}

TEST_F(UpdaterTransactionTest, CommitInstallsEveryChangeAndLeavesNoStagedFile)
{
    FClient.WriteFile(QStringLiteral("app.bin"), "old app");
    FClient.WriteFile(QStringLiteral("lib/Core.so"), "old core");
    FClient.WriteFile(QStringLiteral("readonly.ini"), "old settings");
    FClient.WriteFile(QStringLiteral("obsolete.ocx"), "obsolete");
    FClient.WriteFile(QStringLiteral("keep.txt"), "untouched");
    SetMode(Path(QStringLiteral("readonly.ini")), 0444);
    SetMode(Path(QStringLiteral("obsolete.ocx")), 0400);

    StageReplace(QStringLiteral("app.bin"), "new app");
    StageReplace(QStringLiteral("lib/Core.so"), "new core");
    StageReplace(QStringLiteral("readonly.ini"), "new settings");
    StageAdd(QStringLiteral("lib/plugins/extra.so"), "extra");
    StageDelete(QStringLiteral("obsolete.ocx"));

    ASSERT_NO_THROW(TUpdaterTransaction::GlobalCommitChanges());

    // Contents only: the installed files carry the modes they were staged with.
    TFolderSnapshot expected;
    expected[QStringLiteral("app.bin")].Content = "new app";
    expected[QStringLiteral("lib/")];
    expected[QStringLiteral("lib/Core.so")].Content = "new core";
    expected[QStringLiteral("lib/plugins/")];
    expected[QStringLiteral("lib/plugins/extra.so")].Content = "extra";
    expected[QStringLiteral("readonly.ini")].Content = "new settings";
    expected[QStringLiteral("keep.txt")].Content = "untouched";
    TFolderSnapshot actual = Snapshot();
    for (auto& entry : actual)
        entry.Mode = 0;
    EXPECT_EQ(SnapshotDifferences(expected, actual), QStringList());
    EXPECT_EQ(TUpdaterTransaction::GlobalInstance().CommitedChanges().Count(), 4);
    EXPECT_EQ(FLog.Lines(), QStringList());
}

TEST_F(UpdaterTransactionTest, CommitOfAnEmptyJournalChangesNothing)
{
    FClient.WriteFile(QStringLiteral("a.dll"), "a");
    FClient.WriteFile(QStringLiteral("b.dll.~new"), "left from an earlier run");
    const TFolderSnapshot before = Snapshot();
    ASSERT_NO_THROW(TUpdaterTransaction::GlobalCommitChanges());
    EXPECT_EQ(SnapshotDifferences(before, Snapshot()), QStringList());
}

// Install failures: the commit stops at a target that cannot be installed (before any rename
// when the failure shows beforehand), raises the logged error, and the rollback brings back every
// old file byte for byte. Staged ".~new" files stay: those never installed and those the rollback
// took back.
struct TInstallFailure
{
    const char* Name;
    bool NeedsOrdinaryUser;
    // Seen by the checks before the first rename; otherwise the rename fails, and the second
    // thread of the commit may have installed files of other folders meanwhile.
    bool FoundBeforehand;
    // Makes the install of the new file "b/b.dll" fail; a.dll, c.dll and sub/d.dll are staged
    // as replacements and z.dll as a deletion.
    std::function<void(UpdaterTransactionTest&)> Break;

    friend void PrintTo(const TInstallFailure& AFailure, std::ostream* AStream)
    {
        *AStream << AFailure.Name;
    }
};

class InstallFailureTest : public UpdaterTransactionTest,
                           public ::testing::WithParamInterface<TInstallFailure>
{};

// The entries of a snapshot inside or outside a folder ("b/").
TFolderSnapshot Part(const TFolderSnapshot& ASnapshot, const QString& AFolder, bool AInside)
{
    TFolderSnapshot part;
    for (auto it = ASnapshot.cbegin(); it != ASnapshot.cend(); ++it) {
        if (it.key().startsWith(AFolder) == AInside)
            part.insert(it.key(), it.value());
    }
    return part;
}

TEST_P(InstallFailureTest, RollbackRestoresTheOldFiles)
{
    if (GetParam().NeedsOrdinaryUser && RunningAsRoot())
        GTEST_SKIP() << "file permissions do not stop root";
    FClient.WriteFile(QStringLiteral("a.dll"), "old a");
    FClient.WriteFile(QStringLiteral("c.dll"), "old c");
    FClient.WriteFile(QStringLiteral("sub/d.dll"), "old d");
    FClient.WriteFile(QStringLiteral("z.dll"), "old z, to be deleted");
    FClient.MakeFolder(QStringLiteral("b"));
    SetMode(Path(QStringLiteral("c.dll")), 0444);
    const TFolderSnapshot before = Snapshot();

    StageReplace(QStringLiteral("a.dll"), "new a");
    StageAdd(QStringLiteral("b/b.dll"), "new b");
    StageReplace(QStringLiteral("c.dll"), "new c");
    StageReplace(QStringLiteral("sub/d.dll"), "new d");
    StageDelete(QStringLiteral("z.dll"));
    GetParam().Break(*this);
    const TFolderSnapshot broken = Snapshot();

    const QString target = Path(QStringLiteral("b/b.dll"));
    try {
        TUpdaterTransaction::GlobalCommitChanges();
        FAIL() << "the commit did not fail";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Code(), -1);
        EXPECT_EQ(e.Message(), CopyFailed + target);
        EXPECT_EQ(e.Msg(), CopyFailed + target);
    }
    EXPECT_EQ(FLog.Lines(), QStringList(QStringLiteral("ENError: ") + CopyFailed + target));
    // No file was moved aside for deletion, and nothing installed when the checks found the fault.
    EXPECT_EQ(FClient.ReadFile(QStringLiteral("z.dll")), "old z, to be deleted");
    if (GetParam().FoundBeforehand) {
        EXPECT_EQ(FClient.ReadFile(QStringLiteral("a.dll")), "old a");
        EXPECT_EQ(FClient.ReadFile(QStringLiteral("c.dll")), "old c");
    }

    TUpdaterTransaction::GlobalRollbackChanges();

    TFolderSnapshot after = Snapshot();
    for (const auto& [staged, content] :
         {std::pair{QStringLiteral("a.dll.~new"), QByteArray("new a")},
          std::pair{QStringLiteral("c.dll.~new"), QByteArray("new c")},
          std::pair{QStringLiteral("sub/d.dll.~new"), QByteArray("new d")}}) {
        EXPECT_EQ(after.value(staged).Content, content) << staged.toStdString();
        after.remove(staged);
    }
    const QString blocked = QStringLiteral("b/");
    EXPECT_EQ(SnapshotDifferences(Part(before, blocked, false), Part(after, blocked, false)),
              QStringList());
    // Where the install failed, the rollback changed nothing.
    EXPECT_EQ(SnapshotDifferences(Part(broken, blocked, true), Part(after, blocked, true)),
              QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    , InstallFailureTest,
    ::testing::Values(TInstallFailure{"TargetExists", false, true,
                                      [](UpdaterTransactionTest& t) {
                                          t.FClient.WriteFile(QStringLiteral("b/b.dll"),
                                                              "appeared meanwhile");
                                      }},
                      TInstallFailure{"TargetIsAFolder", false, true,
                                      [](UpdaterTransactionTest& t) {
                                          t.FClient.MakeFolder(QStringLiteral("b/b.dll"));
                                      }},
                      TInstallFailure{"StagedFileGone", false, true,
                                      [](UpdaterTransactionTest& t) {
                                          QFile::remove(t.Path(QStringLiteral("b/b.dll.~new")));
                                      }},
                      TInstallFailure{
                          "FolderNotWritable", true, false,
                          [](UpdaterTransactionTest& t) { t.Lock(QStringLiteral("b")); }}),
    [](const ::testing::TestParamInfo<TInstallFailure>& AInfo) { return AInfo.param.Name; });

// The commit renames the names of different folders on two threads. A rename that fails in one
// folder (made immutable after staging: not even root may add a name there) stops both threads,
// and the rollback undoes what either installed, in every folder.
TEST_F(UpdaterTransactionTest, ARenameThatFailsInOneFolderIsUndoneInEveryFolder)
{
    for (int folder = 0; folder < 6; ++folder) {
        for (int file = 0; file < 10; ++file)
            FClient.WriteFile(QStringLiteral("f%1/old%2.dll").arg(folder).arg(file),
                              "old " + QByteArray::number(file));
    }
    const TFolderSnapshot before = Snapshot();
    for (int folder = 0; folder < 6; ++folder) {
        for (int file = 0; file < 10; ++file)
            StageReplace(QStringLiteral("f%1/old%2.dll").arg(folder).arg(file),
                         "new " + QByteArray::number(file));
        for (int file = 0; file < 5; ++file)
            StageAdd(QStringLiteral("f%1/add%2.dll").arg(folder).arg(file), "added");
    }
    // f1 is in the first thread's half; the second works on f3 to f5 meanwhile.
    const QString blocked = Path(QStringLiteral("f1"));
    if (!SetImmutable(blocked, true))
        GTEST_SKIP() << "no immutable folders here: " << std::strerror(errno);
    FImmutable.append(blocked);

    try {
        TUpdaterTransaction::GlobalCommitChanges();
        FAIL() << "the commit did not fail";
    } catch (const ENError& e) {
        EXPECT_TRUE(e.Message().startsWith(CopyFailed + blocked + QLatin1Char('/')))
            << e.Message().toStdString();
    }
    ASSERT_TRUE(SetImmutable(blocked, false));
    TUpdaterTransaction::GlobalRollbackChanges();

    TFolderSnapshot after = Snapshot();
    for (auto it = after.begin(); it != after.end();) {
        if (it.key().endsWith(StagedNewSuffix)) {
            EXPECT_TRUE(it->Content.startsWith("new ") || it->Content == "added")
                << it.key().toStdString();
            it = after.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_EQ(SnapshotDifferences(before, after), QStringList());
}

TEST_F(UpdaterTransactionTest, CommitOverATargetThatWasNotMovedAsideFailsAndKeepsIt)
{
    const QString target = FClient.WriteFile(QStringLiteral("MainController.exe"), "old");
    FClient.WriteFile(QStringLiteral("MainController.exe.~new"), "new");
    TUpdaterTransaction::GlobalAddChange(New(target), actCopy);
    const TFolderSnapshot before = Snapshot();

    try {
        TUpdaterTransaction::GlobalCommitChanges();
        FAIL() << "the commit did not fail";
    } catch (const ENError& e) {
        EXPECT_EQ(e.Message(), CopyFailed + target);
    }
    TUpdaterTransaction::GlobalRollbackChanges();
    EXPECT_EQ(SnapshotDifferences(before, Snapshot()), QStringList());
}

// A staging that failed half-way is rolled back without a commit.
TEST_F(UpdaterTransactionTest, RollbackOfAnUncommittedStagingPutsEveryFileBack)
{
    FClient.WriteFile(QStringLiteral("a.dll"), "old a");
    FClient.WriteFile(QStringLiteral("Sub/B.dll"), "old b");
    FClient.WriteFile(QStringLiteral("c.ini"), "old c");
    SetMode(Path(QStringLiteral("c.ini")), 0400);
    const TFolderSnapshot before = Snapshot();

    StageReplace(QStringLiteral("a.dll"), "new a");
    StageReplace(QStringLiteral("Sub/B.dll"), "new b");
    StageDelete(QStringLiteral("c.ini"));
    StageAdd(QStringLiteral("d.dll"), "new d");
    TUpdaterTransaction::GlobalRollbackChanges();

    TFolderSnapshot after = Snapshot();
    for (const char* staged : {"a.dll.~new", "Sub/B.dll.~new", "d.dll.~new"}) {
        EXPECT_TRUE(after.contains(QString::fromLatin1(staged))) << staged;
        after.remove(QString::fromLatin1(staged));
    }
    EXPECT_EQ(SnapshotDifferences(before, after), QStringList());
    EXPECT_EQ(FLog.Lines(), QStringList());
}

// No rename of the rollback replaces a file: a name taken in the meantime keeps what it holds,
// and the old file stays under its ".~del" name.
TEST_F(UpdaterTransactionTest, RollbackNeverReplacesAFile)
{
    FClient.WriteFile(QStringLiteral("a.dll"), "old a");
    FClient.WriteFile(QStringLiteral("b.dll"), "old b");
    StageReplace(QStringLiteral("a.dll"), "new a");
    StageReplace(QStringLiteral("b.dll"), "new b");
    ASSERT_NO_THROW(TUpdaterTransaction::GlobalCommitChanges());
    // Another copy of b.dll was staged meanwhile by someone else.
    FClient.WriteFile(QStringLiteral("b.dll.~new"), "someone else's");
    FClient.WriteFile(QStringLiteral("a.dll.~del"), "old a, kept by someone");

    TUpdaterTransaction::GlobalRollbackChanges();

    EXPECT_EQ(FClient.ReadFile(QStringLiteral("a.dll")), "old a, kept by someone");
    EXPECT_EQ(FClient.ReadFile(QStringLiteral("a.dll.~new")), "new a");
    EXPECT_EQ(FClient.ReadFile(QStringLiteral("b.dll")), "new b");
    EXPECT_EQ(FClient.ReadFile(QStringLiteral("b.dll.~new")), "someone else's");
}

// A ".~del" file that this update did not make (left by an earlier run beside a target that is
// new now) is not this update's to restore.
TEST_F(UpdaterTransactionTest, RollbackLeavesAnUnrecordedOldFileAlone)
{
    FClient.WriteFile(QStringLiteral("a.dll.~del"), "left by an earlier run");
    FClient.WriteFile(QStringLiteral("z.dll"), "old z");
    const TFolderSnapshot before = Snapshot();
    StageAdd(QStringLiteral("a.dll"), "new a");
    // The commit fails after a.dll was installed.
    StageAdd(QStringLiteral("z.dll"), "new z");
    EXPECT_THROW(TUpdaterTransaction::GlobalCommitChanges(), ENError);

    TUpdaterTransaction::GlobalRollbackChanges();

    TFolderSnapshot after = Snapshot();
    EXPECT_EQ(after.value(QStringLiteral("a.dll.~new")).Content, "new a");
    EXPECT_EQ(after.value(QStringLiteral("z.dll.~new")).Content, "new z");
    after.remove(QStringLiteral("a.dll.~new"));
    after.remove(QStringLiteral("z.dll.~new"));
    EXPECT_EQ(SnapshotDifferences(before, after), QStringList());
}

TEST(DeleteFileForcedTest, RemovesFilesWhateverTheirMode)
{
    const struct
    {
        const char* Name;
        mode_t Mode;
    } cases[] = {
        {"writable", 0644}, {"read-only", 0444}, {"owner nothing", 0000}, {"executable", 0755}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        const QString path = folder.WriteFile(QStringLiteral("file.~del"), "content");
        SetMode(path, c.Mode);
        ASSERT_NO_THROW(DeleteFileForced(path));
        EXPECT_FALSE(EntryExists(path));
        EXPECT_EQ(SnapshotDifferences({}, TakeFolderSnapshot(folder.Path())), QStringList());
    }
}

TEST(DeleteFileForcedTest, RemovesALinkButNotItsTarget)
{
    TempFolder folder;
    const QString target = folder.WriteFile(QStringLiteral("target.dll"), "target");
    SetMode(target, 0444);
    const QString link = folder.PathOf(QStringLiteral("link.~del"));
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_NO_THROW(DeleteFileForced(link));
    EXPECT_FALSE(EntryExists(link));
    EXPECT_EQ(folder.ReadFile(QStringLiteral("target.dll")), "target");
    EXPECT_EQ(TakeFolderSnapshot(folder.Path()).value(QStringLiteral("target.dll")).Mode, 0444u);
}

TEST(DeleteFileForcedTest, FolderKeepsItsModeAndStays)
{
    TempFolder folder;
    const QString path = folder.MakeFolder(QStringLiteral("folder.~del"));
    SetMode(path, 0555);
    EXPECT_NO_THROW(DeleteFileForced(path));
    EXPECT_EQ(TakeFolderSnapshot(folder.Path()).value(QStringLiteral("folder.~del/")).Mode, 0555u);
    SetMode(path, 0755);
}

TEST(DeleteFileForcedTest, RaisesTheSystemErrorWhenTheFileCannotBeReached)
{
    TempFolder folder;
    const QString plain = folder.WriteFile(QStringLiteral("plain"), "x");
    const struct
    {
        const char* Name;
        QString Path;
        int Error;
    } cases[] = {
        {"missing", folder.PathOf(QStringLiteral("missing.~del")), ENOENT},
        {"under a file", plain + QStringLiteral("/inner.~del"), ENOTDIR},
        {"missing folder", folder.PathOf(QStringLiteral("none/inner.~del")), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            DeleteFileForced(c.Path);
            ADD_FAILURE() << "no exception";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Error);
            EXPECT_EQ(e.Message(), QStringLiteral("System Error. Code: %1. %2")
                                       .arg(c.Error)
                                       .arg(QString::fromLocal8Bit(std::strerror(c.Error))));
        }
    }
    EXPECT_EQ(folder.ReadFile(QStringLiteral("plain")), "x");
}

// The removal itself is not checked: in a folder that cannot be written the file stays, and
// nothing is raised.
TEST(DeleteFileForcedTest, FailedRemovalIsNotReported)
{
    if (RunningAsRoot())
        GTEST_SKIP() << "file permissions do not stop root";
    TempFolder folder;
    const QString path = folder.WriteFile(QStringLiteral("locked/file.~del"), "content");
    SetMode(path, 0444);
    SetMode(folder.PathOf(QStringLiteral("locked")), 0555);
    EXPECT_NO_THROW(DeleteFileForced(path));
    EXPECT_EQ(folder.ReadFile(QStringLiteral("locked/file.~del")), "content");
    SetMode(folder.PathOf(QStringLiteral("locked")), 0755);
}
