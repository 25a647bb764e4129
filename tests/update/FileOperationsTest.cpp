/*
 * Exercises the updater's file operations on Linux against real files in temporary folders:
 * existence checks, renames that must fail with nothing changed, copying a file to a staged name
 * with a chosen mode and the source's modification time, setting a downloaded file's mode, and
 * turning backslash keys into paths in the spelling already on disk. Failure cases snapshot the
 * folder before the call and compare it with a snapshot taken after, so a leftover file or a
 * changed mode shows up as a difference. Cases that depend on permission bits skip themselves
 * under root, which ignores those bits. The link tests check that neither a key nor an open below
 * a folder reaches a file outside it through a symbolic link.
 */
#include "update/FileOperations.h"

#include "common/Exceptions.h"

#include "platform/FileDescriptor.h"

#include "support/FolderSnapshot.h"
#include "support/TempFolder.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {

// Root passes every permission check, so cases that expect EACCES or a refused listing skip
// themselves when this is true.
bool RunningAsRoot()
{
    return geteuid() == 0;
}

// A fatal assertion in a void helper returns only from the helper; the calling test goes on
// running.
void SetMode(const QString& APath, mode_t AMode)
{
    ASSERT_EQ(chmod(QFile::encodeName(APath).constData(), AMode), 0) << APath.toStdString();
}

struct stat StatOf(const QString& APath)
{
    struct stat st = {};
    // EXPECT rather than ASSERT, because ASSERT needs a void function; on failure the zeroed
    // struct is returned.
    EXPECT_EQ(stat(QFile::encodeName(APath).constData(), &st), 0) << APath.toStdString();
    return st;
}

mode_t ModeOf(const QString& APath)
{
    // 07777 keeps the permission bits together with set-user-id, set-group-id and sticky, and
    // drops the file type, so a regular file's 0100644 reads as 0644.
    return StatOf(APath).st_mode & 07777;
}

// Sets a file's modification time to a fixed instant with a fraction of a second.
void SetModificationTime(const QString& APath)
{
    // utimensat takes the access time first and the modification time second; the nonzero
    // nanoseconds show whether a copy keeps the fraction or rounds to whole seconds.
    const struct timespec times[2] = {{1600000000, 0}, {1500000000, 123456789}};
    // Flag 0 means a link at the path is followed.
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0), 0);
}

QByteArray RandomBytes(qsizetype ASize)
{
    // No zero fill is needed, because every byte is overwritten below.
    QByteArray data(ASize, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failing comparison repeats the same
    // way.
    QRandomGenerator generator(42);
    for (char& byte : data)
        byte = static_cast<char>(generator.bounded(256));
    return data;
}

} // namespace

TEST(FileOperationsTest, ExistenceTests)
{
    TempFolder folder;
    const QString file = folder.WriteFile(QStringLiteral("file"), "x");
    const QString dir = folder.MakeFolder(QStringLiteral("dir"));
    ASSERT_TRUE(QFile::link(file, folder.PathOf(QStringLiteral("fileLink"))));
    ASSERT_TRUE(QFile::link(dir, folder.PathOf(QStringLiteral("dirLink"))));
    // The dangling link counts as an entry but as neither a file nor a folder, which shows that
    // EntryExists looks at the link itself while the other two follow it.
    ASSERT_TRUE(QFile::link(folder.PathOf(QStringLiteral("gone")),
                            folder.PathOf(QStringLiteral("dangling"))));
    const struct
    {
        const char* Name;
        bool File, Directory, Entry;
    } cases[] = {
        {"file", true, false, true},         {"dir", false, true, true},
        {"fileLink", true, false, true},     {"dirLink", false, true, true},
        {"dangling", false, false, true},    {"gone", false, false, false},
        {"file/under", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // For "file/under" the name lies below a regular file; all three calls report it absent
        // rather than failing.
        const QString path = folder.PathOf(QString::fromLatin1(c.Name));
        EXPECT_EQ(FileExists(path), c.File);
        EXPECT_EQ(DirectoryExists(path), c.Directory);
        EXPECT_EQ(EntryExists(path), c.Entry);
    }
    // "\" is a separator as well.
    EXPECT_TRUE(FileExists(folder.Path() + QStringLiteral("\\file")));
    // A null QString and an empty one both count as naming nothing.
    for (const QString& empty : {QString(), QString(QLatin1String(""))}) {
        EXPECT_FALSE(FileExists(empty));
        EXPECT_FALSE(DirectoryExists(empty));
        EXPECT_FALSE(EntryExists(empty));
    }
}

TEST(FileOperationsTest, RenameMovesTheFileAndItsMode)
{
    TempFolder folder;
    const QString source = folder.WriteFile(QStringLiteral("a.dll"), "content");
    // A read-only source shows that the rename carries the mode along and needs no write
    // permission on the file itself.
    SetMode(source, 0444);
    folder.MakeFolder(QStringLiteral("sub"));
    ASSERT_TRUE(RenameFile(source, folder.PathOf(QStringLiteral("sub/a.dll.~del"))));
    TFolderSnapshot expected;
    // Folder keys in a snapshot end with "/"; the folder's mode is read back rather than fixed,
    // since it depends on the process umask.
    expected[QStringLiteral("sub/")] = {"", ModeOf(folder.PathOf(QStringLiteral("sub")))};
    expected[QStringLiteral("sub/a.dll.~del")] = {"content", 0444};
    // An empty difference list means the tree holds exactly these two entries, so the old name is
    // gone.
    EXPECT_EQ(SnapshotDifferences(expected, TakeFolderSnapshot(folder.Path())), QStringList());
}

TEST(FileOperationsTest, RenameFailsWithoutTouchingAnything)
{
    const struct
    {
        const char* Name;
        const char* From;
        const char* To;
        int Error;
        // RenameFile is expected to refuse any existing target, even a folder or a dangling link,
        // with EEXIST, and each failure must leave errno set to the listed code.
        bool NeedsOrdinaryUser;
    } cases[] = {
        {"target is a file", "a.dll", "b.dll", EEXIST, false},
        {"target is a folder", "a.dll", "dir", EEXIST, false},
        {"target is a dangling link", "a.dll", "dangling", EEXIST, false},
        {"source missing", "missing", "new", ENOENT, false},
        {"target under a file", "a.dll", "b.dll/a.dll", ENOTDIR, false},
        {"target folder missing", "a.dll", "none/a.dll", ENOENT, false},
        {"folder not writable", "locked/c.dll", "locked/c.dll.~del", EACCES, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsOrdinaryUser && RunningAsRoot())
            continue;
        TempFolder folder;
        folder.WriteFile(QStringLiteral("a.dll"), "a");
        folder.WriteFile(QStringLiteral("b.dll"), "b");
        folder.WriteFile(QStringLiteral("locked/c.dll"), "c");
        folder.MakeFolder(QStringLiteral("dir"));
        ASSERT_TRUE(QFile::link(folder.PathOf(QStringLiteral("gone")),
                                folder.PathOf(QStringLiteral("dangling"))));
        // "locked" is made read-only before the snapshot in every case, so both snapshots see the
        // same mode; only the last case renames inside it.
        SetMode(folder.PathOf(QStringLiteral("locked")), 0555);
        const TFolderSnapshot before = TakeFolderSnapshot(folder.Path());

        // Clearing errno first keeps a stale value from the setup from matching c.Error by chance.
        errno = 0;
        EXPECT_FALSE(RenameFile(folder.PathOf(QString::fromLatin1(c.From)),
                                folder.PathOf(QString::fromLatin1(c.To))));
        EXPECT_EQ(errno, c.Error) << std::strerror(errno);
        EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(folder.Path())), QStringList());
        // Removing c.dll from "locked" needs write permission on that folder, so the mode is put
        // back at the end of each case.
        SetMode(folder.PathOf(QStringLiteral("locked")), 0755);
    }
}

// The permission bits of a staged copy: the replaced file's, or the source's with execute bits
// for a program, whatever the mask of the process takes from new files.
TEST(FileOperationsTest, StagedCopyGetsItsModeAndTheSourceTime)
{
    // umask(0) returns the mask in force, which the guard restores when the test ends, so the
    // masks set below do not reach later tests.
    const mode_t ownMask = umask(0);
    const auto restoreMask = qScopeGuard([ownMask] { umask(ownMask); });
    const struct
    {
        const char* Name;
        QByteArray Content;
        mode_t SourceMode;
        mode_t ReplacedMode; // 0: no replaced file given
        bool ReplacedMissing;
        // Expected is the same under both masks tried below. Worked examples: "script" at 0644
        // gains execute for each class that can read it, giving 0755; "program readable by owner
        // only" at 0600 gives 0700; 06755 loses its set-id bits and gives 0755; a replaced file's
        // mode wins outright, 0444 staying 0444 even for a script; when the replaced file is
        // missing, the source rule applies again, 0600 giving 0700.
        mode_t Expected;
    } cases[] = {
        {"plain new file", "text", 0640, 0, false, 0640},
        {"read-only source", "text", 0444, 0, false, 0444},
        {"script", "#!/bin/sh\necho\n", 0644, 0, false, 0755},
        {"program",
         QByteArray("\x7f"
                    "ELF\x02\x01\x01",
                    7),
         0640, 0, false, 0750},
        {"program readable by owner only",
         QByteArray("\x7f"
                    "ELF",
                    4),
         0600, 0, false, 0700},
        {"not quite a script", "# comment\n", 0644, 0, false, 0644},
        {"not quite a program",
         QByteArray("\x7f"
                    "EL",
                    3),
         0644, 0, false, 0644},
        {"empty file", "", 0644, 0, false, 0644},
        {"set-id bits dropped", "#!/bin/sh\n", 06755, 0, false, 0755},
        {"replaces a read-only file", "#!/bin/sh\n", 0755, 0444, false, 0444},
        {"replaces an executable", "data", 0644, 0751, false, 0751},
        {"replaced file missing", "#!/bin/sh\n", 0600, 0444, true, 0700},
    };
    // Each case runs under a loose and a strict umask; since Expected does not change, a case
    // passes only if the final mode does not depend on the umask.
    for (const mode_t mask : {mode_t(022), mode_t(077)})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(mask);
            umask(mask);
            TempFolder folder;
            const QString source = folder.WriteFile(QStringLiteral("share/file"), c.Content);
            SetMode(source, c.SourceMode);
            SetModificationTime(source);
            QString replaced;
            if (c.ReplacedMode != 0) {
                replaced = folder.WriteFile(QStringLiteral("client/file.~del"), "old");
                SetMode(replaced, c.ReplacedMode);
                // The replaced file is created, given its mode and then deleted, so a path is
                // passed that names nothing.
                if (c.ReplacedMissing) {
                    ASSERT_TRUE(QFile::remove(replaced));
                }
            }
            folder.MakeFolder(QStringLiteral("client"));
            const QString target = folder.PathOf(QStringLiteral("client/file.~new"));

            ASSERT_NO_THROW(CopyFileToStaged(source, target, replaced));

            EXPECT_EQ(folder.ReadFile(QStringLiteral("client/file.~new")), c.Content);
            const struct stat st = StatOf(target);
            EXPECT_EQ(st.st_mode & 07777, c.Expected) << std::oct << (st.st_mode & 07777);
            // The modification time, nanoseconds included, must match the source's; the access
            // time is not checked.
            EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
            EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
            // Nothing but the copy (and the replaced file) was left in the folder.
            QStringList names =
                QDir(folder.PathOf(QStringLiteral("client")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            // Dropping the replaced file's name leaves only the copy, so any temporary file left
            // behind by the copy would show in the list.
            names.removeOne(QStringLiteral("file.~del"));
            EXPECT_EQ(names, QStringList(QStringLiteral("file.~new")));
        }
}

TEST(FileOperationsTest, StagedCopyReplacesAnEarlierStagedFileWhole)
{
    TempFolder folder;
    // Several blocks of the buffered copy and more, so that a short copy would show.
    const QByteArray content = RandomBytes(3 * 256 * 1024 + 17);
    const QString source = folder.WriteFile(QStringLiteral("share/big.bin"), content);
    const QString target =
        folder.WriteFile(QStringLiteral("client/big.bin.~new"), QByteArray(5000000, 'x'));
    SetMode(target, 0444);
    ASSERT_NO_THROW(CopyFileToStaged(source, target));
    // EXPECT_TRUE over == avoids printing megabytes of data when the comparison fails.
    EXPECT_TRUE(folder.ReadFile(QStringLiteral("client/big.bin.~new")) == content);
    // The earlier staged file's 0444 is not kept; with no replaced file given, the mode follows
    // the source's.
    EXPECT_EQ(ModeOf(target), ModeOf(source));
}

// Where the kernel cannot copy between the two files, the copy goes through a buffer: from a
// memory file system to the temporary folder's, and from /proc, whose files read as empty.
TEST(FileOperationsTest, StagedCopyWorksWhereTheKernelCannotCopy)
{
    TempFolder client;
    const QString target = client.PathOf(QStringLiteral("version.~new"));

    QFile proc(QStringLiteral("/proc/version"));
    ASSERT_TRUE(proc.open(QIODevice::ReadOnly));
    const QByteArray procContent = proc.readAll();
    ASSERT_FALSE(procContent.isEmpty());
    // stat reports size 0 while reading returns data, so a copy that trusted the reported size
    // would copy nothing.
    ASSERT_EQ(StatOf(proc.fileName()).st_size, 0);
    ASSERT_NO_THROW(CopyFileToStaged(proc.fileName(), target));
    EXPECT_EQ(client.ReadFile(QStringLiteral("version.~new")), procContent);

    struct statfs shm = {};
    struct statfs temp = {};
    // The second half is skipped when /dev/shm is missing, not writable, or of the same file
    // system type as the temporary folder, since then no copy across file system types can be set
    // up.
    if (statfs("/dev/shm", &shm) != 0 || statfs(QFile::encodeName(client.Path()), &temp) != 0 ||
        shm.f_type == temp.f_type || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no memory file system beside the temporary folder's";
    // QTemporaryDir replaces the Xs with a unique suffix and removes the folder when `memory` goes
    // out of scope.
    QTemporaryDir memory(QStringLiteral("/dev/shm/updater-test-XXXXXX"));
    ASSERT_TRUE(memory.isValid());
    // Just over 1 MiB, so the buffered copy goes through more than one read, with an uneven tail.
    const QByteArray content = RandomBytes(1024 * 1024 + 3);
    const QString source = memory.filePath(QStringLiteral("big.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    ASSERT_NO_THROW(CopyFileToStaged(source, target));
    EXPECT_TRUE(client.ReadFile(QStringLiteral("version.~new")) == content);
}

TEST(FileOperationsTest, StagedCopyFailuresNameBothFilesAndLeaveNothingBehind)
{
    const struct
    {
        const char* Name;
        const char* Source;
        const char* Target;
        int Error;
        // A folder given as either the source or the target fails with EISDIR; every failure must
        // throw and leave the tree untouched.
        bool NeedsOrdinaryUser;
    } cases[] = {
        {"source missing", "share/missing", "client/a.~new", ENOENT, false},
        {"source is a folder", "share", "client/a.~new", EISDIR, false},
        {"target folder missing", "share/a", "client/none/a.~new", ENOENT, false},
        {"target is a folder", "share/a", "client/folder.~new", EISDIR, false},
        {"target under a file", "share/a", "client/file/a.~new", ENOTDIR, false},
        {"source unreadable", "share/secret", "client/a.~new", EACCES, true},
        {"target folder not writable", "share/a", "client/locked/a.~new", EACCES, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsOrdinaryUser && RunningAsRoot())
            continue;
        TempFolder folder;
        folder.WriteFile(QStringLiteral("share/a"), "a");
        folder.WriteFile(QStringLiteral("share/secret"), "s");
        folder.WriteFile(QStringLiteral("client/file"), "f");
        folder.MakeFolder(QStringLiteral("client/folder.~new"));
        folder.MakeFolder(QStringLiteral("client/locked"));
        // Mode 0 leaves "secret" unreadable even by its owner, unless running as root.
        SetMode(folder.PathOf(QStringLiteral("share/secret")), 0);
        SetMode(folder.PathOf(QStringLiteral("client/locked")), 0555);
        const TFolderSnapshot before = TakeFolderSnapshot(folder.Path());
        const QString source = folder.PathOf(QString::fromLatin1(c.Source));
        const QString target = folder.PathOf(QString::fromLatin1(c.Target));
        // Failure is reported only by throwing EOSError; returning normally is itself a failure,
        // and any other exception type escapes the try and fails the test.
        try {
            CopyFileToStaged(source, target);
            ADD_FAILURE() << "no exception";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), c.Error);
            // The message quotes source then target and ends with the system's text for the error
            // code, as strerror gives it in the local encoding.
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Cannot copy \"%1\" to \"%2\". %3")
                          .arg(source, target, QString::fromLocal8Bit(std::strerror(c.Error))));
        }
        // An unchanged tree means no partial copy was left at the target name.
        EXPECT_EQ(SnapshotDifferences(before, TakeFolderSnapshot(folder.Path())), QStringList());
        SetMode(folder.PathOf(QStringLiteral("client/locked")), 0755);
    }
}

TEST(FileOperationsTest, DownloadedFileGetsTheStagedMode)
{
    const struct
    {
        const char* Name;
        QByteArray Content;
        mode_t ReplacedMode; // 0: a new file
        // A new data file keeps 0644 and a new program goes from 0644 to 0755; a replaced file's
        // mode wins even over a program, 0444 staying 0444. The content is never changed.
        mode_t Expected;
    } cases[] = {
        {"new data file", "data", 0, 0644},
        {"new program",
         QByteArray("\x7f"
                    "ELF\x01",
                    5),
         0, 0755},
        {"replaces a read-only file",
         QByteArray("\x7f"
                    "ELF",
                    4),
         0444, 0444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder folder;
        const QString staged = folder.WriteFile(QStringLiteral("a.~new"), c.Content);
        SetMode(staged, 0644);
        QString replaced;
        if (c.ReplacedMode != 0) {
            replaced = folder.WriteFile(QStringLiteral("a.~del"), "old");
            SetMode(replaced, c.ReplacedMode);
        }
        ASSERT_NO_THROW(SetStagedFileMode(staged, replaced));
        EXPECT_EQ(ModeOf(staged), c.Expected);
        EXPECT_EQ(folder.ReadFile(QStringLiteral("a.~new")), c.Content);
    }
    TempFolder folder;
    try {
        // A missing staged file raises EOSError with ENOENT rather than returning quietly.
        SetStagedFileMode(folder.PathOf(QStringLiteral("missing.~new")), QString());
        ADD_FAILURE() << "no exception";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
    }
}

TEST(FileOperationsTest, KeysInsideTheFolder)
{
    const struct
    {
        const char* Key;
        // "..a" and "a.." are ordinary names; only an empty key, a key with no name in it, or a
        // level that is exactly "." or ".." is refused. Doubled separators and a leading separator
        // are accepted.
        bool Inside;
    } cases[] = {
        {"a.dll", true},
        {"sub\\a.dll", true},
        {"\\sub\\a.dll", true},
        {"sub/a.dll", true},
        {"sub\\\\a.dll", true},
        {"..a", true},
        {"a..", true},
        {"", false},
        {"\\", false},
        {"..", false},
        {".", false},
        {"..\\a.dll", false},
        {"sub\\..\\..\\a", false},
        {"sub/./a", false},
        {"/..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(IsKeyInsideFolder(QString::fromUtf8(c.Key)), c.Inside);
    }
    // An embedded NUL is refused, since a POSIX path ends at its first NUL.
    EXPECT_FALSE(IsKeyInsideFolder(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

// A key becomes the path of the file it names, in the spelling the folder already uses.
TEST(FileOperationsTest, KeyResolvesToTheExistingSpelling)
{
    TempFolder folder;
    folder.WriteFile(QStringLiteral("MainController.exe"), "");
    folder.WriteFile(QStringLiteral("Lib/Plugins/Core.so"), "");
    folder.WriteFile(QStringLiteral("Файл.txt"), "");
    folder.WriteFile(QStringLiteral("twice/ABC"), "");
    folder.WriteFile(QStringLiteral("twice/Abc"), "");
    folder.WriteFile(QStringLiteral("twice/abc"), "");
    folder.WriteFile(QStringLiteral("kinds/DATA"), "");
    folder.WriteFile(QStringLiteral("kinds/data/inner"), "");
    folder.WriteFile(QStringLiteral("kinds/Item"), "");
    folder.MakeFolder(QStringLiteral("kinds/ITEM"));
    // "twice" holds three names that differ only in case; "kinds" holds a file and a folder under
    // case variants of the same name, both ways round.
    folder.WriteFile(QStringLiteral("plain"), "");
    const struct
    {
        const char* Key;
        // An exact match wins ("twice\\abc" gives abc); another spelling picks one of the case
        // matches, ABC among the three. A middle level prefers a folder ("kinds\\item\\x" gives
        // ITEM) and a last level a file ("kinds\\item" gives Item). Levels not on disk keep the
        // key's spelling under the last one found, and "PLAIN\\x" takes the file's spelling when
        // no folder matches.
        const char* Path;
    } cases[] = {
        {"MainController.exe", "MainController.exe"},
        {"MAINCONTROLLER.EXE", "MainController.exe"},
        {"lib\\plugins\\CORE.SO", "Lib/Plugins/Core.so"},
        {"\\LIB\\\\plugins/core.so", "Lib/Plugins/Core.so"},
        {"lib\\plugins\\New.so", "Lib/Plugins/New.so"},
        {"lib\\NewDir\\Sub\\x.so", "Lib/NewDir/Sub/x.so"},
        {"ФАЙЛ.TXT", "Файл.txt"},
        {"twice\\abc", "twice/abc"},
        {"twice\\aBC", "twice/ABC"},
        {"kinds\\Data\\inner", "kinds/data/inner"},
        {"kinds\\item", "kinds/Item"},
        {"kinds\\item\\x", "kinds/ITEM/x"},
        {"PLAIN\\x", "plain/x"},
        {"new.dll", "new.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        const QString expected = folder.Path() + QLatin1Char('/') + QString::fromUtf8(c.Path);
        EXPECT_EQ(ResolveKeyPath(folder.Path(), QString::fromUtf8(c.Key)), expected);
        // A trailing slash on the folder does not double the separator in the result.
        EXPECT_EQ(ResolveKeyPath(folder.Path() + QStringLiteral("/"), QString::fromUtf8(c.Key)),
                  expected);
    }
    // Each of these keys is refused by the inside-the-folder rule, so resolving it throws.
    for (const char* key : {"", "..\\a", "sub\\.\\a", "\\"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(ResolveKeyPath(folder.Path(), QString::fromUtf8(key)), Exception);
    }
}

TEST(FileOperationsTest, KeyInAFolderThatCannotBeListedRaises)
{
    if (RunningAsRoot())
        GTEST_SKIP() << "file permissions do not stop root";
    TempFolder folder;
    folder.WriteFile(QStringLiteral("hidden/Name.dll"), "");
    // Mode 0311 lets the owner enter and write the folder but not list it.
    SetMode(folder.PathOf(QStringLiteral("hidden")), 0311);
    // The exact name needs no listing; another spelling does.
    EXPECT_EQ(ResolveKeyPath(folder.Path(), QStringLiteral("hidden\\Name.dll")),
              folder.PathOf(QStringLiteral("hidden/Name.dll")));
    // Any other spelling needs a listing to find a case match, so it raises instead of guessing.
    EXPECT_THROW(ResolveKeyPath(folder.Path(), QStringLiteral("hidden\\name.dll")), Exception);
    SetMode(folder.PathOf(QStringLiteral("hidden")), 0755);
}

// One resolver for many keys gives what a fresh resolution of each key gives, listing a folder
// once; a folder it hands out for a new key is the one every other spelling of that key goes to.
TEST(FileOperationsTest, ResolverKeepsTheRulesAcrossKeys)
{
    TempFolder folder;
    folder.WriteFile(QStringLiteral("Lib/Core.so"), "");
    folder.WriteFile(QStringLiteral("twice/ABC"), "");
    folder.WriteFile(QStringLiteral("twice/abc"), "");
    folder.WriteFile(QStringLiteral("kinds/Item"), "");
    folder.MakeFolder(QStringLiteral("kinds/ITEM"));
    // Letters whose case folding needs care: final sigma, the Kelvin sign, a letter outside the
    // Basic Multilingual Plane (two UTF-16 units).
    folder.WriteFile(QStringLiteral("ς.txt"), "");
    // The Kelvin sign folds to a plain k, which the "k.BIN" key relies on.
    folder.WriteFile(QStringLiteral("\u212A.bin"), "");
    // U+10400 and U+10428 are a case pair outside the Basic Multilingual Plane, each taking two
    // UTF-16 units.
    folder.WriteFile(QString::fromUcs4(U"\U00010400.dat"), "");
    const struct
    {
        const char* Key;
        // "New\\Sub\\a" names folders not on disk, yet the resolver keeps the spelling it gave
        // them, so "new\\SUB\\b" and "NEW\\sub" land in New/Sub. A null Path marks a key that must
        // throw.
        const char* Path;
    } cases[] = {
        {"LIB\\core.SO", "Lib/Core.so"},
        {"lib\\Other.so", "Lib/Other.so"},
        {"twice\\aBC", "twice/ABC"},
        {"kinds\\item", "kinds/Item"},
        {"KINDS\\item\\x", "kinds/ITEM/x"},
        {"Σ.TXT", "ς.txt"},
        {"k.BIN", "\u212A.bin"},
        {"\U00010428.DAT", "\U00010400.dat"},
        {"New\\Sub\\a", "New/Sub/a"},
        {"new\\SUB\\b", "New/Sub/b"},
        {"NEW\\sub", "New/Sub"},
        {"other\\..\\x", nullptr},
    };
    // The doubled slash still yields paths with single separators, as every comparison below
    // shows.
    TKeyPathResolver resolver(folder.Path() + QStringLiteral("//"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Key);
        const QString key = QString::fromUtf8(c.Key);
        if (!c.Path) {
            EXPECT_THROW(resolver.Resolve(key), Exception);
            continue;
        }
        EXPECT_EQ(resolver.Resolve(key), folder.PathOf(QString::fromUtf8(c.Path)));
    }
    // Nothing was created on disk: a fresh resolution of a later spelling keeps its own.
    EXPECT_EQ(ResolveKeyPath(folder.Path(), QStringLiteral("new\\SUB\\b")),
              folder.PathOf(QStringLiteral("new/SUB/b")));

    // What the listing holds tells which names are absent; a folder never listed tells nothing.
    EXPECT_FALSE(resolver.IsKnownAbsent(folder.PathOf(QStringLiteral("Lib/Core.so"))));
    // "Lib" was listed and holds only Core.so, so another spelling of it and a staged name beside
    // it are known to be absent.
    EXPECT_TRUE(resolver.IsKnownAbsent(folder.PathOf(QStringLiteral("Lib/core.so"))));
    EXPECT_TRUE(resolver.IsKnownAbsent(folder.PathOf(QStringLiteral("Lib/Core.so.~new"))));
    // "unlisted" was never listed, so the resolver cannot say the name is absent.
    EXPECT_FALSE(resolver.IsKnownAbsent(folder.PathOf(QStringLiteral("unlisted/x"))));

    // The listed folder is not read again: a file written by other hands after the listing is
    // not seen, so a key names it only in its own spelling and its name counts as absent. A file
    // the caller notes is seen from then on.
    folder.WriteFile(QStringLiteral("Lib/Late.so"), "");
    // Late.so was written after "Lib" was listed: its exact spelling still resolves to itself, but
    // LATE.so is not mapped onto it.
    EXPECT_EQ(resolver.Resolve(QStringLiteral("lib\\Late.so")),
              folder.PathOf(QStringLiteral("Lib/Late.so")));
    EXPECT_EQ(resolver.Resolve(QStringLiteral("lib\\LATE.so")),
              folder.PathOf(QStringLiteral("Lib/LATE.so")));
    EXPECT_TRUE(resolver.IsKnownAbsent(folder.PathOf(QStringLiteral("Lib/Late.so"))));
    // After NoteCreated the name counts as present, and other spellings of it map to Late.so.
    resolver.NoteCreated(folder.PathOf(QStringLiteral("Lib/Late.so")));
    EXPECT_FALSE(resolver.IsKnownAbsent(folder.PathOf(QStringLiteral("Lib/Late.so"))));
    EXPECT_EQ(resolver.Resolve(QStringLiteral("lib\\LATE.so")),
              folder.PathOf(QStringLiteral("Lib/Late.so")));
}

namespace {

void MakeLink(const QString& ATarget, const QString& ALink)
{
    // As with SetMode, a failed assertion here ends only this helper.
    ASSERT_EQ(symlink(QFile::encodeName(ATarget).constData(), QFile::encodeName(ALink).constData()),
              0);
}

} // namespace

// Links inside the program folder: a level that leads outside is refused, one that stays inside
// is walked; a link at a staged name is neither followed nor given a mode.
TEST(FileLinkTest, NothingIsReachedOutsideTheFolderThroughALink)
{
    TempFolder root;
    const QString app = root.MakeFolder(QStringLiteral("app"));
    const QString outside = root.MakeFolder(QStringLiteral("outside"));
    const QString victim = root.WriteFile(QStringLiteral("outside/victim.txt"), "#!/bin/sh\n");
    root.MakeFolder(QStringLiteral("app/real"));
    MakeLink(outside, app + QStringLiteral("/out"));
    MakeLink(app + QStringLiteral("/real"), app + QStringLiteral("/in"));
    MakeLink(QStringLiteral("../outside"), app + QStringLiteral("/up"));
    MakeLink(QStringLiteral("/nonexistent/folder"), app + QStringLiteral("/dangling"));
    // out points by absolute path to a folder outside app, in to a folder inside, up leaves app by
    // a relative path, dangling points nowhere, and file.~new is a link at a staged name that
    // points to a file outside.
    MakeLink(victim, app + QStringLiteral("/file.~new"));

    struct TCase
    {
        const char* Key;
        bool Refused;
    };
    // A middle level that is a link leading outside, or to nothing, is refused in any spelling; a
    // link inside is walked. The link as the last level is allowed, since it is acted on itself. A
    // fresh resolver per case keeps listings from carrying over.
    const TCase cases[] = {
        {"out\\victim.txt", true},
        {"OUT\\victim.txt", true},
        {"up\\x.dll", true},
        {"dangling\\x.dll", true},
        {"in\\x.dll", false},
        {"real\\x.dll", false},
        {"out", false}, // the link itself is renamed or removed, never followed
        {"file.~new", false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Key);
        TKeyPathResolver resolver(app);
        if (test.Refused)
            EXPECT_THROW(resolver.Resolve(QString::fromLatin1(test.Key)), Exception);
        else
            EXPECT_NO_THROW(resolver.Resolve(QString::fromLatin1(test.Key)));
    }
    EXPECT_TRUE(LeadsOutsideFolder(app + QStringLiteral("/out/victim.txt"), app));
    EXPECT_TRUE(LeadsOutsideFolder(app + QStringLiteral("/dangling/x"), app));
    EXPECT_FALSE(LeadsOutsideFolder(app + QStringLiteral("/in/missing.dll"), app));
    // The folder itself does not count as outside.
    EXPECT_FALSE(LeadsOutsideFolder(app, app));
    EXPECT_TRUE(IsSymbolicLink(app + QStringLiteral("/out")));
    EXPECT_FALSE(IsSymbolicLink(app + QStringLiteral("/real")));

    ASSERT_EQ(chmod(QFile::encodeName(victim).constData(), 0444), 0);
    // The staged name is a link to a read-only file outside; SetStagedFileMode throws rather than
    // following it, and MakeFileWritable reports success while the outside file keeps 0444.
    EXPECT_THROW(SetStagedFileMode(app + QStringLiteral("/file.~new"), QString()), EOSError);
    EXPECT_TRUE(MakeFileWritable(app + QStringLiteral("/file.~new")));
    EXPECT_EQ(ModeOf(victim), mode_t(0444));
    const QString readOnly = root.WriteFile(QStringLiteral("app/ro.dll"), "ro");
    ASSERT_EQ(chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    EXPECT_TRUE(MakeFileWritable(readOnly));
    // Only the owner's write bit is added: 0444 becomes 0644.
    EXPECT_EQ(ModeOf(readOnly), mode_t(0644));
}

// The quick open below a folder opens what stays below it and nothing else: every other name
// fails, leaving the slower judgement by the opened file's path to the caller.
TEST(FileLinkTest, TheOpenBelowAFolderNeverLeavesIt)
{
    TempFolder root;
    const QString share = root.MakeFolder(QStringLiteral("share"));
    root.WriteFile(QStringLiteral("share/real/a.bin"), "inside");
    root.WriteFile(QStringLiteral("outside.txt"), "outside");
    MakeLink(QStringLiteral("real"), share + QStringLiteral("/in"));
    MakeLink(QStringLiteral("../outside.txt"), share + QStringLiteral("/up.txt"));
    MakeLink(share + QStringLiteral("/real/a.bin"), share + QStringLiteral("/absolute.bin"));
    // O_PATH opens the folder only as a base for relative lookups; the file itself is opened by
    // OpenCopySourceBelow.
    const TFileDescriptor folder(open(QFile::encodeName(share).constData(), O_PATH | O_DIRECTORY));
    ASSERT_GE(folder.Get(), 0);

    struct TCase
    {
        const char* Name;
        const char* Content; // null: not opened
        int Error;
    };
    // Links and ".." that stay below the folder open; any name that would go above it fails with
    // EXDEV, and an absolute link fails the same way even when it points inside. A missing name
    // gives ENOENT.
    const TCase cases[] = {
        {"real/a.bin", "inside", 0},
        {"in/a.bin", "inside", 0},
        {"in/../real/a.bin", "inside", 0},
        {"up.txt", nullptr, EXDEV},
        {"../outside.txt", nullptr, EXDEV},
        {"absolute.bin", nullptr, EXDEV}, // an absolute link is left to the slower judgement
        {"missing.bin", nullptr, ENOENT},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        errno = 0;
        const TFileDescriptor file(
            OpenCopySourceBelow(folder.Get(), QString::fromLatin1(test.Name)));
        if (!test.Content) {
            EXPECT_LT(file.Get(), 0);
            EXPECT_EQ(errno, test.Error);
            continue;
        }
        ASSERT_GE(file.Get(), 0) << std::strerror(errno);
        // The zeroed 16-byte buffer is longer than either expected content, so the text read stays
        // NUL-terminated for EXPECT_STREQ.
        char buffer[16] = {};
        EXPECT_EQ(read(file.Get(), buffer, sizeof buffer), ssize_t(std::strlen(test.Content)));
        EXPECT_STREQ(buffer, test.Content);
    }
}
