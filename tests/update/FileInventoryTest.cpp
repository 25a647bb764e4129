/*
 * Tests the file-inventory module: how paths are put into key form, how file times become
 * TDateTime values, and how TFileInfo entries are built, compared and checksummed. They also test
 * how CalcFileCRC32 reads or refuses a file and how TFilesList::BuildFileList walks a root folder
 * level by level along its masks. Each fixture test gets its own TempFolder and resets the global
 * UseCRC switch afterwards. Helpers set exact file times, create socket files, run code without
 * root's rights in a child process, and remove trees too deep for path-based calls.
 */
#include "update/FileInventory.h"
#include "common/DateTime.h"
#include "common/Exceptions.h"

#include "support/TempFolder.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// The file's last-write time, set to a local date-time plus extra nanoseconds below the
// millisecond (which the inventory must drop).
void SetFileTime(const QString& APath, const QDateTime& ALocal, long AExtraNanos = 0)
{
    // Both the access and the modification time get the same value. For example, 1234 ms gives 1 s
    // and 234000000 ns; an AExtraNanos of 456789 then gives 234456789 ns, which is still inside
    // the same millisecond as long as AExtraNanos stays below 1000000.
    const qint64 msecs = ALocal.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = msecs / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (msecs % 1000) * 1000000 + AExtraNanos;
    // A flags value of 0 follows symbolic links. An ASSERT inside a void helper returns only from
    // the helper, so the calling test keeps running after a failure here.
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0), 0);
}

QDateTime LocalTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec)
{
    // Qt::LocalTime reads the date and time in whatever zone TZ names at that moment, so the same
    // arguments give other instants in tests that change TZ.
    return QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMin, ASec, AMSec), Qt::LocalTime);
}

// Keeps the list's own order, so comparing the result with a QStringList checks both which entries
// exist and how they are sorted.
QStringList Keys(const TFilesList& AList)
{
    QStringList keys;
    for (const auto& item : AList)
        keys.append(item.Key);
    return keys;
}

// A bound Unix socket: a directory entry that exists and that open() refuses, even for root.
void MakeSocketFile(const QString& APath)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(APath);
    // Strictly less than the size of sun_path, so the zeroed address still ends in a NUL after the
    // copy.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof address.sun_path);
    memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // Binding creates the socket entry on disk. Closing the descriptor afterwards leaves that
    // entry in place for the test to use.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

bool RunningAsRoot()
{
    // The effective user id is the one used for permission checks, so it tells whether chmod 0
    // would actually lock the test out.
    return geteuid() == 0;
}

class FileInventoryTest : public ::testing::Test
{
protected:
    // UseCRC is a global that several tests switch on. Turning it off after each test keeps one
    // test's choice from changing how later tests compare files.
    void TearDown() override { UseCRC = false; }

    TempFolder Temp;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// NormalizePath

TEST(NormalizePathTest, FollowsTheNormalisationRules)
{
    // Each row pins one rule by example: slashes become backslashes, trailing separators go unless
    // the path is only a root, and a leading pair survives for UNC names. A mask passes through
    // untouched.
    const struct
    {
        const char* Name;
        QString Input, Expected;
    } cases[] = {
        {"Empty", "", ""},
        {"UncLosesOnlyTrailing", "\\\\server\\share\\", "\\\\server\\share"},
        {"UncWithForwardSlashes", "//server/share/", "\\\\server\\share"},
        {"ForwardSlashesAndDoubledInner", "dir/sub//file.txt", "dir\\sub\\file.txt"},
        {"RunOfThreeBecomesTwo", "a\\\\\\b", "a\\\\b"},
        {"RunOfFourBecomesTwo", "a\\\\\\\\b", "a\\\\b"},
        {"TrailingSeparatorsGo", "dir\\sub\\\\", "dir\\sub"},
        {"LoneBackslashStays", "\\", "\\"},
        {"LoneSlashBecomesBackslash", "/", "\\"},
        {"DoubledRootBecomesOne", "\\\\", "\\"},
        {"DriveRootLosesSeparator", "C:\\", "C:"},
        {"NativeFolder", "/opt/app/", "\\opt\\app"},
        {"MaskUntouched", "*.OCX", "*.OCX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(NormalizePath(c.Input), c.Expected);
    }
    // NativePath goes the other way: backslashes become slashes, and the doubled UNC prefix is
    // kept.
    EXPECT_EQ(NativePath("\\\\server\\share\\x"), "//server/share/x");
}

// ---------------------------------------------------------------------------------------------
// File times

namespace {

// Sets TZ for one test and puts the previous value back.
class TTimeZoneGuard
{
public:
    // Records whether TZ was set, and its old value, so the destructor can restore either the
    // value or its absence.
    explicit TTimeZoneGuard(const char* AZone)
        : FHad(qEnvironmentVariableIsSet("TZ")), FOld(qgetenv("TZ"))
    {
        qputenv("TZ", AZone);
        // tzset makes the C library read TZ again. Without it, local-time calls could keep using
        // the previous zone.
        tzset();
    }
    ~TTimeZoneGuard()
    {
        if (FHad)
            qputenv("TZ", FOld);
        else
            qunsetenv("TZ");
        // Runs again after restoring TZ, so later tests see the original zone.
        tzset();
    }

private:
    bool FHad;
    QByteArray FOld;
};

} // namespace

TEST(FileTimeTest, ConvertsLikeQDateTimeInEveryZoneAndDropsSubMilliseconds)
{
    // Covers UTC, two zones with daylight-saving rules, and one with a half-hour offset, so both
    // whole-hour and fractional offsets are exercised.
    const char* zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                           "<+0530>-5:30"};
    const struct
    {
        const char* Name;
        qint64 Seconds;
        long Nanos;
    } instants[] = {
        {"Epoch", 0, 0},
        {"Summer", 1625140800, 123456789}, // 2021-07-01 12:00:00 UTC
        {"Winter", 1610712000, 999999999}, // 2021-01-15 12:00:00 UTC
        {"JustBeforeMidnightUtc", 1640995199, 500000000},
        {"BeforeTheBaseDate", -2240524800 - 86400 * 365, 250000000}, // 1898-01-01
    };
    for (const char* zone : zones) {
        const TTimeZoneGuard guard(zone);
        // Called after each TZ change so the module's conversions take up the new zone before they
        // are checked.
        RefreshTimeZone();
        for (const auto& instant : instants) {
            SCOPED_TRACE(std::string(zone) + " " + instant.Name);
            const timespec time{static_cast<time_t>(instant.Seconds), instant.Nanos};
            // Nanoseconds are cut to whole milliseconds, never rounded: 123456789 ns counts as 123
            // ms and 999999999 ns as 999 ms.
            const qint64 msecs = instant.Seconds * 1000 + instant.Nanos / 1000000;
            const QDateTime expected = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
            // Checks both directions, so a conversion that loses or shifts the time on the way
            // back also fails.
            EXPECT_EQ(FileTimeToDateTime(time), QDateTimeToDateTime(expected));
            EXPECT_EQ(DateTimeToQDateTime(FileTimeToDateTime(time)), expected);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TFileInfo

TEST(FileInfoTest, FullPathJoinsFolderAndName)
{
    const struct
    {
        QString Path, Expected;
    } cases[] = {
        {"", "name.txt"},
        {"/opt/app", "/opt/app/name.txt"},
        {"/opt/app/", "/opt/app/name.txt"},
        {"\\opt\\app\\", "\\opt\\app\\name.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        // A slash is added only when the folder does not already end in a separator, and a
        // backslash counts as one. An empty folder leaves the bare name.
        EXPECT_EQ(TFileInfo("name.txt", c.Path, 1, 0).FullPath(), c.Expected);
    }
}

TEST(FileInfoTest, EqualsComparesSizeAndExactTimeOnly)
{
    const TDateTime time = EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 6);
    const TFileInfo file("a.txt", "/one", 10, time);
    const TFileInfo renamed("B.DAT", "/two", 10, time);
    const TFileInfo otherSize("a.txt", "/one", 11, time);
    // TDateTime counts days, so 1.0 / MSecsPerDay is exactly one millisecond later.
    const TFileInfo otherTime("a.txt", "/one", 10, time + 1.0 / MSecsPerDay);
    EXPECT_TRUE(file.Equals(&file));
    // Names and folders play no part: a file under another name in another folder is equal if its
    // size and time match.
    EXPECT_TRUE(file.Equals(&renamed));
    EXPECT_FALSE(file.Equals(&otherSize));
    EXPECT_FALSE(file.Equals(&otherTime));
    // A null pointer compares unequal rather than raising.
    EXPECT_FALSE(file.Equals(nullptr));
}

TEST(FileInfoTest, TagIsFreeForTheCaller)
{
    TFileInfo file("a", "", 0, 0);
    // Starts at 0 and holds any int, negatives included; nothing in the inventory reads it.
    EXPECT_EQ(file.Tag(), 0);
    file.SetTag(-7);
    EXPECT_EQ(file.Tag(), -7);
}

TEST_F(FileInventoryTest, FullNameConstructorReadsTheFileFromItsFolder)
{
    const QString path = Temp.WriteFile("Sub/Data.Bin", QByteArray(1234, 'x'));
    const QDateTime when = LocalTime(2021, 3, 4, 5, 6, 7, 89);
    // The 456789 extra nanoseconds must disappear, leaving exactly 89 ms in FileTime.
    SetFileTime(path, when, 456789);

    // Asked in another letter case and with backslashes, it finds the file as the disk has it.
    const QString asked = NormalizePath(Temp.PathOf("Sub/DATA.BIN"));
    const TFileInfo file(asked);
    EXPECT_EQ(file.FileName(), "Data.Bin");
    // Path keeps a trailing slash here, unlike entries built by BuildFileList.
    EXPECT_EQ(file.Path(), Temp.PathOf("Sub/"));
    EXPECT_EQ(file.Size(), 1234);
    EXPECT_EQ(file.FileTime(), EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 89));
    EXPECT_EQ(DateTimeToQDateTime(file.FileTime()), when);
    EXPECT_EQ(file.FullPath(), Temp.PathOf("Sub/Data.Bin"));
    EXPECT_EQ(file.Tag(), 0);
}

TEST_F(FileInventoryTest, FullNameConstructorTakesTheNameAsAMaskAndKeepsTheLastMatch)
{
    Temp.WriteFile("b.log", "bb");
    Temp.WriteFile("C.log", "ccc");
    Temp.WriteFile("a.log", "a");
    // a.log, b.log and C.log all match *.LOG without regard to case. C.log comes last when the
    // names are ordered without regard to case, and it is the one kept.
    const TFileInfo file(Temp.PathOf("*.LOG"));
    EXPECT_EQ(file.FileName(), "C.log");
    EXPECT_EQ(file.Size(), 3);
}

TEST_F(FileInventoryTest, FullNameConstructorLeavesEmptyEntryForMissingOrEmptyFile)
{
    Temp.WriteFile("empty.txt", "");
    for (const char* name : {"empty.txt", "missing.txt"}) {
        SCOPED_TRACE(name);
        const TFileInfo file(Temp.PathOf(name));
        // An empty file is treated like a missing one: every field stays empty or zero, and
        // nothing is raised.
        EXPECT_EQ(file.FileName(), "");
        EXPECT_EQ(file.Path(), "");
        EXPECT_EQ(file.Size(), 0);
        EXPECT_EQ(file.FileTime(), 0);
        EXPECT_EQ(file.CRC32(), 0u);
    }
}

TEST_F(FileInventoryTest, FullNameConstructorRaisesForBadNameOrMissingFolder)
{
    const QString missingFolder = Temp.PathOf("nowhere/");
    const struct
    {
        const char* Name;
        QString FullName, Message;
    } cases[] = {
        {"EmptyName", "", "Invalid file name \"\""},
        {"FolderOnly", Temp.Path() + "/", "Invalid file name \"" + Temp.Path() + "/\""},
        {"MissingFolder", missingFolder + "a.txt",
         "The folder \"" + missingFolder + "\" does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            // Construction itself raises. ADD_FAILURE is reached only when it returns normally.
            const TFileInfo file(c.FullName);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST_F(FileInventoryTest, CRC32IsComputedOnceAndCached)
{
    const QString path = Temp.WriteFile("check.txt", "123456789");
    const TFileInfo file(path);
    EXPECT_EQ(file.CRC32(), 0xCBF43926u); // the standard check value of CRC-32
    Temp.WriteFile("check.txt", "987654321");
    // The second call returns the first result even though the file now holds other bytes.
    EXPECT_EQ(file.CRC32(), 0xCBF43926u) << "a computed CRC is not read again";

    // An entry whose file does not exist gives 0 here instead of raising, unlike CalcFileCRC32
    // called on such a path.
    const TFileInfo gone("gone.txt", Temp.Path(), 9, 0);
    EXPECT_EQ(gone.CRC32(), 0u);
}

TEST_F(FileInventoryTest, UseCRCDecidesBetweenFilesOfSameSizeAndTime)
{
    const QString one = Temp.WriteFile("one.bin", "contents A");
    const QString two = Temp.WriteFile("dir/two.bin", "contents B");
    const QDateTime when = LocalTime(2019, 5, 17, 14, 3, 9, 250);
    SetFileTime(one, when);
    SetFileTime(two, when);

    // Both files hold 10 bytes and have the same time, so without CRC they count as equal.
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(one, two, false));
    EXPECT_FALSE(UseCRC);
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(one, two, true));
    EXPECT_TRUE(UseCRC) << "the switch keeps the value it was given";

    // The same through Equals on entries of an inventory.
    TFilesList list;
    // Sorting puts "dir\two.bin" at index 0 and "one.bin" at index 1.
    ASSERT_TRUE(list.BuildFileList({"*.bin", "dir\\*.bin"}, Temp.Path()));
    ASSERT_EQ(Keys(list), QStringList({"dir\\two.bin", "one.bin"}));
    // Equals reads the global switch, so changing it alone flips the result for the same two
    // entries.
    UseCRC = false;
    EXPECT_TRUE(list.GetData(0)->Equals(list.GetData(1)));
    UseCRC = true;
    EXPECT_FALSE(list.GetData(0)->Equals(list.GetData(1)));

    // Same contents: equal with CRC too.
    Temp.WriteFile("dir/two.bin", "contents A");
    // Rewriting the file changed its time, so the shared time is set again before comparing.
    SetFileTime(two, when);
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(one, two, true));
}

TEST_F(FileInventoryTest, CompareFilesEqualsByTime)
{
    const QString one = Temp.WriteFile("one.bin", "same");
    const QString two = Temp.WriteFile("two.bin", "same");
    SetFileTime(one, LocalTime(2019, 5, 17, 14, 3, 9, 250));
    SetFileTime(two, LocalTime(2019, 5, 17, 14, 3, 9, 251));
    // Times one millisecond apart already differ, with or without CRC.
    EXPECT_FALSE(TFileInfo::CompareFilesEquals(one, two, true));
    // Below the millisecond the times count as equal.
    SetFileTime(two, LocalTime(2019, 5, 17, 14, 3, 9, 250), 999999);
    // 999999 ns is just under a millisecond, so after dropping it both files show 14:03:09.250.
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(one, two, false));
}

TEST_F(FileInventoryTest, CompareFilesEqualsIsFalseForMissingFilesAndNeverRaises)
{
    const QString file = Temp.WriteFile("there.txt", "x");
    const QString missing = Temp.PathOf("missing.txt");
    const QString inMissingFolder = Temp.PathOf("nowhere/x.txt");
    const QString folder = Temp.MakeFolder("folder");
    const struct
    {
        const char* Name;
        QString First, Second;
    } cases[] = {
        {"SecondMissing", file, missing},         {"FirstMissing", missing, file},
        {"FolderMissing", file, inMissingFolder}, {"EmptyName", file, ""},
        {"FolderIsNoFile", file, folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case is checked in both modes. Passing true also leaves UseCRC set, which TearDown
        // undoes.
        EXPECT_FALSE(TFileInfo::CompareFilesEquals(c.First, c.Second, false));
        EXPECT_FALSE(TFileInfo::CompareFilesEquals(c.First, c.Second, true));
    }
}

TEST_F(FileInventoryTest, ZeroLengthFilesCompareEqualWhateverTheirTimes)
{
    const QString one = Temp.WriteFile("one.dat", "");
    const QString two = Temp.WriteFile("two.dat", "");
    SetFileTime(one, LocalTime(2001, 1, 1, 0, 0, 0, 0));
    SetFileTime(two, LocalTime(2022, 6, 30, 12, 0, 0, 0));
    // The two times are over twenty years apart, yet two empty files still count as equal in
    // either mode.
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(one, two, false));
    EXPECT_TRUE(TFileInfo::CompareFilesEquals(one, two, true));
}

// ---------------------------------------------------------------------------------------------
// CalcFileCRC32

TEST_F(FileInventoryTest, CalcFileCRC32MatchesZlibOverTheWholeFile)
{
    // The sizes sit around 64 KiB: exactly one such block, and three blocks plus 17 bytes, so both
    // a clean end and a short remainder are covered. The fill gives bytes that vary along the
    // buffer.
    QByteArray big(3 * 64 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 3);
    const struct
    {
        const char* Name;
        QByteArray Content;
    } cases[] = {
        {"Empty", QByteArray()},
        {"CheckString", "123456789"},
        {"OneBlockExactly", QByteArray(64 * 1024, 'z')},
        {"SeveralBlocksAndARest", big},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = Temp.WriteFile(QString("crc/%1.bin").arg(c.Name), c.Content);
        // zlib's crc32 with a start value of crc32(0, nullptr, 0) gives the standard CRC-32 over
        // the whole content, 0 for the empty file.
        const quint32 expected = static_cast<quint32>(
            crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(c.Content.constData()),
                  static_cast<uInt>(c.Content.size())));
        EXPECT_EQ(CalcFileCRC32(path), expected);
        // A path in key form, with backslashes, must reach the same file.
        EXPECT_EQ(CalcFileCRC32(NormalizePath(path)), expected) << "key-style separators";
    }
    EXPECT_EQ(CalcFileCRC32(Temp.PathOf("crc/CheckString.bin")), 0xCBF43926u);
}

TEST_F(FileInventoryTest, CalcFileCRC32RaisesWhenTheFileCannotBeOpened)
{
    const QString missing = Temp.PathOf("missing.bin");
    const QString socketFile = Temp.PathOf("sock");
    MakeSocketFile(socketFile);
    const QString fifo = Temp.PathOf("fifo");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = Temp.MakeFolder("folder");
    const struct
    {
        const char* Name;
        QString File, Message;
    } cases[] = {
        {"Missing", missing, "Cannot open file \"" + missing + "\". No such file or directory"},
        {"Socket", socketFile,
         "Cannot open file \"" + socketFile + "\". No such device or address"},
        {"Fifo", fifo, "Cannot open file \"" + fifo + "\". It is not a regular file"},
        {"Folder", folder, "Cannot open file \"" + folder + "\". It is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            CalcFileCRC32(c.File);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST_F(FileInventoryTest, CalcFileCRC32RaisesForAnUnreadableFile)
{
    if (RunningAsRoot())
        GTEST_SKIP() << "root reads any file";
    const QString path = Temp.WriteFile("locked.bin", "secret");
    // Mode 0 removes every permission, so opening for reading fails for anyone but root.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0), 0);
    try {
        CalcFileCRC32(path);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"" + path + "\". Permission denied");
    }
    // Comparing with CRC reaches the same error.
    const TFileInfo file(path);
    UseCRC = true;
    // Same size and time as the locked file, so with UseCRC on, Equals has to compute the CRC and
    // meets the same error.
    const TFileInfo other("x", "", file.Size(), file.FileTime());
    EXPECT_THROW(file.Equals(&other), Exception);
}

// ---------------------------------------------------------------------------------------------
// BuildFileList

TEST_F(FileInventoryTest, NothingFoundGivesFalseAndAnEmptyList)
{
    Temp.WriteFile("a.txt", "a");
    Temp.WriteFile("sub/b.txt", "b");
    const struct
    {
        const char* Name;
        QStringList Masks;
        QString Root;
    } cases[] = {
        {"NoMasks", {}, Temp.Path()},
        {"OnlyEmptyMasks", {"", ""}, Temp.Path()},
        {"NoMatch", {"*.zzz", "sub\\*.zzz", "nosuch\\*.*"}, Temp.Path()},
        {"MissingRoot", {"*.*"}, Temp.PathOf("nowhere")},
        {"RootIsAFile", {"*.*"}, Temp.PathOf("a.txt")},
        {"EmptyRoot", {"*.*"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFilesList list;
        // A leftover entry shows that a failed build also empties a list that was filled before.
        list.AddData("stale", std::make_unique<TFileInfo>("stale", "", 1, 0));
        EXPECT_FALSE(list.BuildFileList(c.Masks, c.Root));
        EXPECT_EQ(list.Count(), 0);

        auto created = std::make_unique<TFilesList>();
        // The static overload resets the pointer to null on failure instead of leaving the
        // prepared list.
        EXPECT_FALSE(TFilesList::BuildFileList(c.Masks, c.Root, created));
        EXPECT_EQ(created, nullptr);
    }
}

TEST_F(FileInventoryTest, BuildsSortedKeysWithEntriesFromTheDisk)
{
    const QString exe = Temp.WriteFile("MainController.exe", QByteArray(300, 'm'));
    Temp.WriteFile("b.txt", "b");
    Temp.WriteFile("README", "readme");
    Temp.WriteFile(".hidden.ini", "h");
    Temp.WriteFile("empty.dat", "");
    Temp.WriteFile("Sub/inner.txt", "i");
    const QDateTime when = LocalTime(2018, 12, 31, 23, 59, 59, 999);
    // 23:59:59.999 plus 999999 ns must stay in 2018. Rounding up instead of truncating would move
    // it into the next year.
    SetFileTime(exe, when, 999999);

    std::unique_ptr<TFilesList> list;
    ASSERT_TRUE(TFilesList::BuildFileList({"*.*"}, Temp.Path(), list));
    ASSERT_NE(list, nullptr);
    // Every file of the root, hidden and dot-less ones included, none of the subfolder; sorted
    // without regard to case.
    EXPECT_EQ(Keys(*list),
              QStringList({".hidden.ini", "b.txt", "empty.dat", "MainController.exe", "README"}));
    // The list is sorted without regard to case, so IndexOf finds "maincontroller.EXE" as well.
    EXPECT_TRUE(list->Sorted());
    EXPECT_FALSE(list->CaseSensitive());

    const TFileInfo* main = list->GetData(list->IndexOf("maincontroller.EXE"));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->FileName(), "MainController.exe");
    // A root file's Path is the root with no trailing slash.
    EXPECT_EQ(main->Path(), Temp.Path());
    EXPECT_EQ(main->FullPath(), exe);
    EXPECT_EQ(main->Size(), 300);
    EXPECT_EQ(DateTimeToQDateTime(main->FileTime()), when);
    EXPECT_EQ(main->Tag(), 0);

    const TFileInfo* empty = list->GetData(list->IndexOf("EMPTY.DAT"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Size(), 0);
    EXPECT_EQ(empty->FileName(), "empty.dat");
}

TEST_F(FileInventoryTest, KeysKeepTheDiskCaseAndAreFoundWithoutIt)
{
    Temp.WriteFile("Plugins/Grid.OCX", "g");
    Temp.WriteFile("Plugins/chart.ocx", "c");
    TFilesList list;
    // The folder part PLUGINS matches the folder named Plugins on disk, and keys take the disk's
    // spelling, not the mask's.
    ASSERT_TRUE(list.BuildFileList({"PLUGINS\\*.ocx"}, Temp.Path()));
    EXPECT_EQ(Keys(list), QStringList({"Plugins\\chart.ocx", "Plugins\\Grid.OCX"}));
    EXPECT_EQ(list.IndexOf("plugins\\GRID.ocx"), 1);
    // IndexOf does not put its argument into key form, so a slash form finds nothing.
    EXPECT_EQ(list.IndexOf("plugins/GRID.ocx"), -1) << "keys hold backslashes only";
    EXPECT_EQ(list.GetData(1)->Path(), Temp.Path() + "/Plugins");
    EXPECT_EQ(list.GetData(1)->FullPath(), Temp.PathOf("Plugins/Grid.OCX"));
}

TEST_F(FileInventoryTest, TwoMasksMatchingOneFileGiveAdjacentEqualKeys)
{
    Temp.WriteFile("Z.OCX", "z");
    Temp.WriteFile("a.ocx", "a");
    Temp.WriteFile("b.txt", "b");
    TFilesList list;
    ASSERT_TRUE(list.BuildFileList({"*.OCX", "*.*"}, Temp.Path()));
    // Both masks match a.ocx and Z.OCX, so each appears twice, next to each other because the list
    // is sorted.
    EXPECT_EQ(Keys(list), QStringList({"a.ocx", "a.ocx", "b.txt", "Z.OCX", "Z.OCX"}));
    EXPECT_NE(list.GetData(0), list.GetData(1)) << "each match has its own entry";
    EXPECT_TRUE(list.GetData(0)->Equals(list.GetData(1)));
    // With the duplicate pair at 3 and 4, the first of the pair is returned.
    EXPECT_EQ(list.IndexOf("z.ocx"), 3);
}

TEST_F(FileInventoryTest, ForwardSlashMasksBuildTheSameListAsBackslashMasks)
{
    Temp.WriteFile("bin/app.exe", "a");
    Temp.WriteFile("bin/lib/core.bpl", "c");
    Temp.WriteFile("bin/lib/README", "r");
    Temp.WriteFile("doc/x.bpl", "x");
    // The third variant has a doubled slash, a doubled backslash, a trailing separator and other
    // letter case, and must still build the same three keys.
    const QStringList variants[] = {
        {"bin/lib/*.*", "bin/*.exe"},
        {"bin\\lib\\*.*", "bin\\*.exe"},
        {"bin//lib/*.*", "BIN\\\\*.EXE\\"},
    };
    for (const QStringList& masks : variants) {
        SCOPED_TRACE(masks.join(' ').toStdString());
        TFilesList list;
        ASSERT_TRUE(list.BuildFileList(masks, Temp.Path()));
        EXPECT_EQ(Keys(list),
                  QStringList({"bin\\app.exe", "bin\\lib\\core.bpl", "bin\\lib\\README"}));
    }
}

TEST_F(FileInventoryTest, EveryLevelUsesItsMaskPartForFoldersAndFiles)
{
    Temp.WriteFile("r.txt", "r");
    Temp.WriteFile("noext", "n");
    Temp.WriteFile("d1/a.txt", "a");
    Temp.WriteFile("d1/b.dat", "b");
    Temp.WriteFile("d1/d2/c.txt", "c");
    Temp.WriteFile("SUB", "a file named like the folder");
    Temp.WriteFile("Sub/x.txt", "x");
    const struct
    {
        const char* Name;
        QStringList Masks;
        QStringList Keys;
    } cases[] = {
        // A lone asterisk first adds every root file besides the matches one level down; the
        // last level enters no folder.
        {"LeadingStar", {"*\\*.txt"}, {"d1\\a.txt", "noext", "r.txt", "SUB", "Sub\\x.txt"}},
        // A folder name with "*.*" also adds a root file of that name.
        {"FolderAndStarDotStar", {"sub\\*.*"}, {"SUB", "Sub\\x.txt"}},
        {"ThreeLevels", {"d1\\d2\\*.txt"}, {"d1\\d2\\c.txt"}},
        {"WildcardFolder", {"d?\\[a-b].*"}, {"d1\\a.txt", "d1\\b.dat"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFilesList list;
        ASSERT_TRUE(list.BuildFileList(c.Masks, Temp.Path()));
        EXPECT_EQ(Keys(list), c.Keys);
    }
}

TEST_F(FileInventoryTest, RootMayBeGivenInKeyForm)
{
    Temp.WriteFile("Sub/x.txt", "x");
    TFilesList list;
    // A root given with backslashes and a trailing separator is accepted. FullPath still returns
    // native slashes.
    ASSERT_TRUE(list.BuildFileList({"sub\\*.*"}, NormalizePath(Temp.Path() + "/")));
    EXPECT_EQ(Keys(list), QStringList({"Sub\\x.txt"}));
    EXPECT_EQ(list.GetData(0)->FullPath(), Temp.PathOf("Sub/x.txt"));
    EXPECT_EQ(list.GetData(0)->CRC32(), CalcFileCRC32(Temp.PathOf("Sub/x.txt")));
}

TEST_F(FileInventoryTest, RebuildingReplacesTheEntries)
{
    Temp.WriteFile("a.txt", "a");
    Temp.WriteFile("b.dat", "b");
    TFilesList list;
    ASSERT_TRUE(list.BuildFileList({"*.dat", "*.txt"}, Temp.Path()));
    ASSERT_TRUE(list.BuildFileList({"*.TXT"}, Temp.Path()));
    // The second build discards the first one's entries, including b.dat, instead of adding to
    // them.
    EXPECT_EQ(Keys(list), QStringList({"a.txt"}));
}

TEST_F(FileInventoryTest, EmptyMaskLevelRaises)
{
    Temp.WriteFile("sub/x.txt", "x");
    const struct
    {
        const char* Name;
        QString Mask, Message;
    } cases[] = {
        {"LeadingSeparator", "\\*.*", "Invalid file mask \"\\*.*\": level 1 is empty"},
        {"LoneSeparator", "\\", "Invalid file mask \"\\\": level 1 is empty"},
        {"RunOfThreeInside", "sub\\\\\\*.txt",
         "Invalid file mask \"sub\\\\*.txt\": level 2 is empty"},
        {"NulCharacter", QString("a") + QChar(0) + "b",
         "Invalid file mask \"a" + QString(QChar(0)) + "b\": it holds a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFilesList list;
        try {
            // The valid first mask does not stop the error from the second.
            list.BuildFileList({"*.txt", c.Mask}, Temp.Path());
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST_F(FileInventoryTest, SymbolicLinksAreFollowedWithoutLooping)
{
    const QString target = Temp.WriteFile("real/data.bin", QByteArray(42, 'd'));
    ASSERT_EQ(symlink("real/data.bin", QFile::encodeName(Temp.PathOf("link.bin")).constData()), 0);
    ASSERT_EQ(symlink("real", QFile::encodeName(Temp.PathOf("alias")).constData()), 0);
    ASSERT_EQ(symlink("..", QFile::encodeName(Temp.PathOf("real/up")).constData()), 0);
    ASSERT_EQ(symlink("nowhere", QFile::encodeName(Temp.PathOf("dangling.bin")).constData()), 0);

    // A link to its own parent is walked as often as the mask has levels for it, no more.
    TFilesList list;
    // The last mask enters real, up, real, up and real again, each level by name, so the loop ends
    // after five levels. The root mask *.bin finds link.bin but not dangling.bin, whose target is
    // missing.
    ASSERT_TRUE(list.BuildFileList({"*.bin", "alias\\*.bin", "real\\up\\real\\up\\real\\*.bin"},
                                   Temp.Path()));
    EXPECT_EQ(Keys(list),
              QStringList({"alias\\data.bin", "link.bin", "real\\up\\real\\up\\real\\data.bin"}));
    const TFileInfo* link = list.GetData(list.IndexOf("link.bin"));
    // Size and CRC are taken from the link's target, not the link itself.
    EXPECT_EQ(link->Size(), 42);
    EXPECT_EQ(link->CRC32(), CalcFileCRC32(target));
}

TEST_F(FileInventoryTest, SpecialFilesAndNamesHoldingABackslashAreLeftOut)
{
    Temp.WriteFile("plain.txt", "p");
    Temp.WriteFile("odd\\name.txt", "a backslash in a Linux file name");
    MakeSocketFile(Temp.PathOf("sock.txt"));
    ASSERT_EQ(mkfifo(QFile::encodeName(Temp.PathOf("fifo.txt")).constData(), 0600), 0);
    TFilesList list;
    ASSERT_TRUE(list.BuildFileList({"*.*"}, Temp.Path()));
    // A name holding a backslash cannot be told apart from a separator in key form, so it is left
    // out, together with the socket and the FIFO.
    EXPECT_EQ(Keys(list), QStringList({"plain.txt"}));
}

// Runs AAction in a child process without root's rights (nobody), so that a folder without
// permissions is unreadable there too; directly when the test does not run as root.
QString WithoutRootRights(const std::function<QString()>& AAction)
{
    if (!RunningAsRoot())
        return AAction();
    int channel[2];
    if (pipe(channel) != 0)
        return QStringLiteral("no pipe");
    // The child does the work and the parent only collects its output. Dropping rights in a child
    // keeps the test process itself running as root.
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        // The group is changed first, because a process that has already given up root may no
        // longer change its group. Exit code 2 marks a failure here.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const QByteArray result = AAction().toUtf8();
        (void)!write(channel[1], result.constData(), static_cast<size_t>(result.size()));
        // _exit ends the child without running the test framework's shutdown a second time.
        _exit(0);
    }
    // The parent closes its write end, so read sees end of file once the child has exited.
    close(channel[1]);
    QByteArray result;
    char buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, got);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A failed setgid or setuid, or any other unclean exit, gives "child failed" instead of
    // partial output.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(result)
                                                         : QStringLiteral("child failed");
}

// A folder below the root that cannot be listed: the share's inventory stops with the error, the
// program folder's inventory leaves the folder out. The root itself must always be readable.
TEST_F(FileInventoryTest, UnreadableFolderRaisesOrIsSkipped)
{
    Temp.WriteFile("locked/x.txt", "x");
    Temp.WriteFile("open/y.txt", "y");
    Temp.WriteFile("z.txt", "z");
    const QString locked = Temp.PathOf("locked");
    // The unprivileged child must be able to enter and list the root, whatever mode TempFolder
    // gave it.
    ASSERT_EQ(chmod(QFile::encodeName(Temp.Path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0), 0);
    // The exception is turned into text inside the child, because only bytes can cross the pipe
    // back to the parent.
    const auto build = [](const QString& ARoot, TUnreadableFolders AUnreadable) {
        return WithoutRootRights([&] {
            try {
                TFilesList list;
                // As in the LeadingStar case, this mask lists the root's files and enters every
                // folder one level down, the locked one included.
                list.BuildFileList({"*\\*.*"}, ARoot, AUnreadable);
                return Keys(list).join(u'|');
            } catch (const Exception& e) {
                return QStringLiteral("raised: ") + e.Message();
            }
        });
    };
    const QString denied = "raised: Cannot list folder \"" + locked + "\". Permission denied";
    EXPECT_EQ(build(Temp.Path(), TUnreadableFolders::Raise), denied);
    // Skip drops only locked; the files of open and of the root remain.
    EXPECT_EQ(build(Temp.Path(), TUnreadableFolders::Skip), QStringLiteral("open\\y.txt|z.txt"));
    // Skip applies only below the root: an unreadable root raises in either mode.
    EXPECT_EQ(build(locked, TUnreadableFolders::Skip),
              "raised: Cannot list folder \"" + locked + "\". Permission denied");
    // Restores permissions so the temporary folder can be removed after the test.
    chmod(QFile::encodeName(locked).constData(), 0700);
}

namespace {

// Removes a folder tree too deep for full paths, level by level through descriptors.
void RemoveTreeAt(int AParent, const char* AName)
{
    // O_NOFOLLOW keeps the removal from following a link into another tree.
    const int fd = openat(AParent, AName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0)
        return;
    // fdopendir takes over fd, so the closedir below also closes it.
    DIR* dir = fdopendir(fd);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Each level is opened relative to its parent's descriptor, so no call ever needs the
        // full, overlong path.
        if (entry->d_type == DT_DIR)
            RemoveTreeAt(fd, name.c_str());
        else
            unlinkat(fd, name.c_str(), 0);
    }
    closedir(dir);
    // Runs after the loop, when the folder is empty and can be removed.
    unlinkat(AParent, AName, AT_REMOVEDIR);
}

} // namespace

TEST_F(FileInventoryTest, FolderPathTooLongRaises)
{
    // Nested folders whose full path exceeds the system's limit, built through descriptors.
    const std::string level(200, 'd');
    // 25 levels of 200 characters plus a separator each make 5025 bytes, more than the usual Linux
    // PATH_MAX of 4096.
    const int levels = 25;
    int fd = open(QFile::encodeName(Temp.Path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < levels; ++i) {
        // Each folder is made relative to its parent's descriptor, so no single call ever gets a
        // long path.
        ASSERT_EQ(mkdirat(fd, level.c_str(), 0700), 0);
        const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        // The parent's descriptor is closed once the child folder is open, so only one descriptor
        // is held at a time.
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(fd);

    QStringList parts;
    for (int i = 0; i < levels; ++i)
        parts.append("*");
    // 25 "*" levels reach the deepest folder, and the final "*.*" lists it. Listing fails once the
    // folder's full path grows too long.
    parts.append("*.*");
    TFilesList list;
    try {
        list.BuildFileList({parts.join('\\')}, Temp.Path());
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // The message names the folder whose full path was too long. Only its start and end are
        // checked, because the middle is thousands of characters.
        EXPECT_TRUE(e.Message().startsWith("Cannot list folder \"" + Temp.Path() + "/ddd"))
            << e.Message().left(80).toStdString();
        EXPECT_TRUE(e.Message().endsWith("\". File name too long"))
            << e.Message().right(80).toStdString();
    }

    const int top = open(QFile::encodeName(Temp.Path()).constData(), O_RDONLY | O_DIRECTORY);
    // Removes the tree through descriptors, one level at a time, since its full paths are too long
    // for path-based calls.
    RemoveTreeAt(top, level.c_str());
    close(top);
}
