/*
 * Tests the boot log. InitBootLogFolder sets BootLogFolder to <user data
 * folder>/ClientUpdater/ClientLog/, and GetUserDataFolder picks that data folder by the XDG rules.
 * WriteBootLog and LogError append stamped lines to VyrBoot.log, or VyrBoot_<LogSuffix>.log when a
 * suffix is set. Before each test the fixture points XDG_DATA_HOME into a temporary folder, clears
 * LogSuffix and sets up the folder; its guard members put the variables and the two globals back
 * at teardown. The checks cover the file format, rolling at a size limit, escaping of control
 * characters, and that a failed write drops the line without throwing.
 */
#include "runtime/BootLog.h"
#include "common/Exceptions.h"
#include "runtime/AppGlobals.h"

#include "support/TempFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// The UTF-8 byte-order mark; a new log file must start with it exactly once.
const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// Puts an environment variable back as it was when the guard was made.
class EnvironmentGuard
{
public:
    // Whether the variable was set is kept apart from its value, since "set to empty" and "unset"
    // are different cases in the XDG tests.
    explicit EnvironmentGuard(const char* AName)
        : FName(AName), FWasSet(qEnvironmentVariableIsSet(AName)), FValue(qgetenv(AName))
    {}
    ~EnvironmentGuard()
    {
        if (FWasSet)
            qputenv(FName, FValue);
        else
            qunsetenv(FName);
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    const char* FName;
    bool FWasSet;
    QByteArray FValue;
};

// Puts a process-wide string back as it was when the guard was made.
class StringGuard
{
public:
    // Holds a reference, so the target must outlive the guard; the globals it guards do.
    explicit StringGuard(QString& AValue) : FTarget(AValue), FSaved(AValue) {}
    ~StringGuard() { FTarget = FSaved; }
    StringGuard(const StringGuard&) = delete;
    StringGuard& operator=(const StringGuard&) = delete;

private:
    QString& FTarget;
    QString FSaved;
};

// A file that cannot be opened reads as empty, so a missing file and an empty file compare the
// same.
QByteArray ReadAll(const QString& APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// "dd.MM.yyyy hh:mm:ss " at the start of a line.
const QRegularExpression
    StampPattern(QStringLiteral("^(\\d{2}\\.\\d{2}\\.\\d{4} \\d{2}:\\d{2}:\\d{2}) "));

// The texts of a log written by WriteBootLog: the byte-order mark checked and removed, every line
// checked for its CR LF end and its date stamp, which is removed.
QStringList LogTexts(const QByteArray& AContent)
{
    // A single mark, only at the start: appending a second mark mid-file would make the count 2.
    EXPECT_TRUE(AContent.startsWith(Bom)) << AContent.left(16).toHex().constData();
    EXPECT_EQ(AContent.count(Bom), 1);
    EXPECT_TRUE(AContent.endsWith("\r\n"));
    const QString text = QString::fromUtf8(AContent.mid(Bom.size()));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // Splitting "a\r\nb\r\n" gives "a", "b" and an empty last item, which is dropped here.
    lines.removeLast(); // after the final CR LF
    QStringList texts;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = StampPattern.match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        texts.append(line.mid(match.capturedLength()));
    }
    return texts;
}

} // namespace

class BootLogTest : public ::testing::Test
{
protected:
    // XDG_DATA_HOME must be set before InitBootLogFolder, which reads it. LogSuffix is cleared so
    // every test starts writing to VyrBoot.log.
    void SetUp() override
    {
        FDataHome = FTemp.PathOf(QStringLiteral("data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(FDataHome));
        LogSuffix.clear();
        ASSERT_NO_THROW(InitBootLogFolder());
    }

    // BootLogFolder ends in "/", so the file name is appended directly.
    QString LogPath(const QString& AName = QStringLiteral("VyrBoot.log")) const
    {
        return BootLogFolder + AName;
    }

    // As members, the guards capture the environment and the globals when the fixture is built,
    // before SetUp changes them, and restore them when it is destroyed.
    EnvironmentGuard FXdgDataHome{"XDG_DATA_HOME"};
    EnvironmentGuard FHome{"HOME"};
    StringGuard FBootLogFolder{BootLogFolder};
    StringGuard FLogSuffix{LogSuffix};
    TempFolder FTemp;
    QString FDataHome;
};

// Every level the code creates, including the missing data folder, has no group or other
// permission bits.
TEST_F(BootLogTest, LogFolderIsMadeInsideTheUserDataFolder)
{
    EXPECT_EQ(BootLogFolder, FDataHome + QStringLiteral("/ClientUpdater/ClientLog/"));
    EXPECT_TRUE(QFileInfo(BootLogFolder).isDir());
    // The missing data folder was created too, private to the user like every level below it.
    for (const QString& folder : {FDataHome, FDataHome + QStringLiteral("/ClientUpdater"),
                                  FDataHome + QStringLiteral("/ClientUpdater/ClientLog")}) {
        SCOPED_TRACE(folder.toStdString());
        const QFileInfo info(folder);
        ASSERT_TRUE(info.isDir());
        // Masking leaves only the group and other bits, which must all be clear.
        EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                  QFile::Permissions());
    }
}

// An absolute XDG_DATA_HOME is used, and a trailing slash on it is not doubled. An unset, empty or
// relative value falls back to $HOME/.local/share. Either way the result ends in "ClientUpdater/".
TEST_F(BootLogTest, UserDataFolderFollowsTheXdgRules)
{
    const QString home = FTemp.MakeFolder(QStringLiteral("home"));
    const QString homeData = home + QStringLiteral("/.local/share/ClientUpdater/");
    struct TCase
    {
        const char* Name;
        bool SetDataHome;
        QString DataHome;
        QString Expected;
    };
    const TCase cases[] = {
        {"absolute XDG_DATA_HOME", true, FTemp.PathOf(QStringLiteral("xdg")),
         FTemp.PathOf(QStringLiteral("xdg/ClientUpdater/"))},
        {"trailing slash", true, FTemp.PathOf(QStringLiteral("xdg2/")),
         FTemp.PathOf(QStringLiteral("xdg2/ClientUpdater/"))},
        {"unset", false, QString(), homeData},
        {"empty", true, QString(), homeData},
        {"relative path is ignored", true, QStringLiteral("rel/data"), homeData},
    };
    // HOME is set once for all cases; only XDG_DATA_HOME changes in the loop.
    qputenv("HOME", QFile::encodeName(home));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.SetDataHome)
            qputenv("XDG_DATA_HOME", QFile::encodeName(c.DataHome));
        else
            qunsetenv("XDG_DATA_HOME");
        EXPECT_EQ(GetUserDataFolder(), c.Expected);
        // The data folder itself exists afterwards; the application's folder is left to the caller.
        EXPECT_TRUE(QFileInfo(c.Expected.chopped(QStringLiteral("ClientUpdater/").size())).isDir());
    }
}

// Both GetUserDataFolder and InitBootLogFolder raise a plain Exception when no data folder can be
// found or made. A relative HOME counts as not set, giving the same message as no variables at
// all.
TEST_F(BootLogTest, UserDataFolderRaisesWhenItCannotBeFoundOrMade)
{
    const QString plainFile = FTemp.WriteFile(QStringLiteral("plain"), "x");
    struct TCase
    {
        const char* Name;
        bool SetDataHome;
        QString DataHome;
        bool SetHome;
        QString Home;
        QString Message;
    };
    const TCase cases[] = {
        {"no XDG_DATA_HOME and no HOME", false, QString(), false, QString(),
         QStringLiteral("Не удалось определить папку данных пользователя: не заданы переменные "
                        "окружения XDG_DATA_HOME и HOME")},
        {"relative HOME", false, QString(), true, QStringLiteral("home"),
         QStringLiteral("Не удалось определить папку данных пользователя: не заданы переменные "
                        "окружения XDG_DATA_HOME и HOME")},
        {"a file in the way", true, plainFile + QStringLiteral("/data"), true, FTemp.Path(),
         QStringLiteral("Не удалось создать папку данных пользователя \"") + plainFile +
             QStringLiteral("/data\"")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.SetDataHome)
            qputenv("XDG_DATA_HOME", QFile::encodeName(c.DataHome));
        else
            qunsetenv("XDG_DATA_HOME");
        if (c.SetHome)
            qputenv("HOME", QFile::encodeName(c.Home));
        else
            qunsetenv("HOME");
        // Each case is run against both functions, so they must raise the same message.
        for (const auto& call :
             {std::function<void()>(GetUserDataFolder), std::function<void()>(InitBootLogFolder)}) {
            try {
                call();
                ADD_FAILURE() << "no exception";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), c.Message);
                EXPECT_EQ(e.ClassName(), QStringLiteral("Exception"));
            }
        }
    }
}

// Failing to create ClientUpdater/ClientLog is not an error: BootLogFolder is still set to the
// path, and later lines are simply lost.
TEST_F(BootLogTest, LogFolderThatCannotBeMadeIsNoErrorButLosesTheLines)
{
    // The data folder is fine, but a file stands where the application's folder belongs.
    const QString blocker = FTemp.WriteFile(QStringLiteral("data2/ClientUpdater"), "keep");
    qputenv("XDG_DATA_HOME", QFile::encodeName(FTemp.PathOf(QStringLiteral("data2"))));
    ASSERT_NO_THROW(InitBootLogFolder());
    EXPECT_EQ(BootLogFolder, blocker + QStringLiteral("/ClientLog/"));
    WriteBootLog(QStringLiteral("lost"));
    // The blocking file keeps its content, so the write neither replaced nor appended to it.
    EXPECT_EQ(ReadAll(blocker), QByteArray("keep"));
}

// The file name is built from LogSuffix at each write: "X" sends the second line to VyrBoot_X.log,
// and clearing the suffix returns to VyrBoot.log.
TEST_F(BootLogTest, FileNameFollowsLogSuffixAtEveryWrite)
{
    WriteBootLog(QStringLiteral("one"));
    LogSuffix = QStringLiteral("X");
    WriteBootLog(QStringLiteral("two"));
    LogSuffix.clear();
    WriteBootLog(QStringLiteral("three"));

    EXPECT_EQ(LogTexts(ReadAll(LogPath())), QStringList({"one", "three"}));
    EXPECT_EQ(LogTexts(ReadAll(LogPath(QStringLiteral("VyrBoot_X.log")))), QStringList({"two"}));
    EXPECT_EQ(QDir(BootLogFolder).entryList(QDir::Files),
              QStringList({"VyrBoot.log", "VyrBoot_X.log"}));
}

TEST_F(BootLogTest, NewFileGetsOneByteOrderMarkAndCrLfLines)
{
    WriteBootLog(QStringLiteral("Updater is starting.."));
    WriteBootLog(QStringLiteral("Не найден файл параметров"));
    const QByteArray content = ReadAll(LogPath());
    ASSERT_TRUE(content.startsWith(Bom));
    EXPECT_EQ(content.count(Bom), 1);
    EXPECT_EQ(content.count("\r\n"), 2);
    // Equal counts of '\n' and "\r\n" mean every line feed belongs to a CR LF.
    EXPECT_EQ(content.count('\n'), 2); // no bare line feeds
    EXPECT_EQ(LogTexts(content),
              QStringList({"Updater is starting..", "Не найден файл параметров"}));
    // UTF-8 on disk.
    EXPECT_TRUE(content.contains(QStringLiteral("Не найден").toUtf8()));
}

// The mark is added only when the file is empty. An existing file whose content has no mark gets
// none prepended.
TEST_F(BootLogTest, ByteOrderMarkOnlyWhenTheFileIsEmpty)
{
    struct TCase
    {
        const char* Name;
        QByteArray Existing;
        QByteArray ExpectedStart;
    };
    const TCase cases[] = {
        {"empty file", QByteArray(), Bom},
        {"file with lines and no mark", QByteArray("01.02.2020 10:00:00 old\r\n"),
         QByteArray("01.02.2020 10:00:00 old\r\n")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile existing(LogPath());
        // Truncating makes each case start from exactly its Existing bytes.
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(existing.write(c.Existing), c.Existing.size());
        existing.close();
        WriteBootLog(QStringLiteral("new"));
        const QByteArray content = ReadAll(LogPath());
        EXPECT_TRUE(content.startsWith(c.ExpectedStart)) << content.constData();
        EXPECT_EQ(content.count(Bom), c.ExpectedStart == Bom ? 1 : 0);
        EXPECT_TRUE(content.endsWith(" new\r\n")) << content.constData();
    }
}

// Calling InitBootLogFolder again on existing folders neither throws nor resets the file.
TEST_F(BootLogTest, TwoRunsAppendToOneFile)
{
    WriteBootLog(QStringLiteral("Updater is starting.."));
    WriteBootLog(QStringLiteral("Updater finished"));
    // The next run finds the folder and the file and goes on after the last line.
    ASSERT_NO_THROW(InitBootLogFolder());
    WriteBootLog(QStringLiteral("Updater is starting.."));
    EXPECT_EQ(LogTexts(ReadAll(LogPath())),
              QStringList({"Updater is starting..", "Updater finished", "Updater is starting.."}));
}

TEST_F(BootLogTest, FullLogRollsToOnePreviousFile)
{
    struct TLimitGuard
    {
        // Restores the default limit even when an assertion ends the test early.
        ~TLimitGuard() { SetBootLogLimit(DefaultBootLogLimit); }
    } limitGuard;
    const QString previous = LogPath() + QLatin1String(PreviousBootLogSuffix);
    // Each line is 20 date characters, the text and CR LF: three lines of "line N" pass 64 bytes.
    SetBootLogLimit(64);
    for (int i = 1; i <= 7; ++i)
        WriteBootLog(QStringLiteral("line %1").arg(i));
    // Lines 1 to 3 filled the first file, 4 to 6 the second (which pushed the first out), and 7
    // began the third; the format of every file is that of a new log.
    EXPECT_EQ(LogTexts(ReadAll(LogPath())), QStringList{"line 7"});
    EXPECT_EQ(LogTexts(ReadAll(previous)), QStringList({"line 4", "line 5", "line 6"}));
    EXPECT_TRUE(ReadAll(LogPath()).startsWith(Bom));
    EXPECT_TRUE(ReadAll(previous).startsWith(Bom));

    // No bound: the file only grows.
    SetBootLogLimit(0);
    for (int i = 8; i <= 12; ++i)
        WriteBootLog(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(LogTexts(ReadAll(LogPath())).size(), 6);
    EXPECT_EQ(LogTexts(ReadAll(previous)), QStringList({"line 4", "line 5", "line 6"}));
    EXPECT_EQ(DefaultBootLogLimit, 4 * 1024 * 1024);
}

// The text's own "\n\r" is kept as it stands, and the stamp appears only once, at the start.
// LogTexts sees one entry, because "\n\r" is not the "\r\n" it splits on.
TEST_F(BootLogTest, TextWithItsOwnLineBreaksIsWrittenAsItStands)
{
    const QString text = QStringLiteral("Ошибка в процессе обновления. \n\rТекст ошибки: boom");
    WriteBootLog(text);
    const QByteArray content = ReadAll(LogPath());
    EXPECT_TRUE(content.endsWith(" " + text.toUtf8() + "\r\n")) << content.constData();
    // Two physical lines: the text's own "\n" and the closing CR LF.
    EXPECT_EQ(content.count('\n'), 2);
    EXPECT_EQ(LogTexts(content), QStringList({text}));
}

// Control characters that would reach the terminal of whoever reads the log are escaped; the
// message's own line breaks and tabs stay.
TEST_F(BootLogTest, EscapeSequencesAndOtherControlsAreWrittenEscaped)
{
    WriteBootLog(QStringLiteral("a\x1b[31mred\tb\u009b2J\x7f\u202e\x07\nnext"));
    const QByteArray content = ReadAll(LogPath());
    EXPECT_TRUE(content.endsWith(" a\\x1B[31mred\tb\\u009B2J\\x7F\\u202E\\x07\nnext\r\n"))
        << content.constData();
}

TEST_F(BootLogTest, LineStartsWithTheLocalDateAndTime)
{
    QDateTime before = QDateTime::currentDateTime();
    // Without dropping the milliseconds, a stamp taken in the same second would compare earlier
    // than before.
    before = before.addMSecs(-before.time().msec()); // the stamp has whole seconds
    WriteBootLog(QStringLiteral("stamp"));
    const QDateTime after = QDateTime::currentDateTime();

    const QString line = QString::fromUtf8(ReadAll(LogPath()).mid(Bom.size()));
    const QRegularExpressionMatch match = StampPattern.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const QDateTime stamp =
        QDateTime::fromString(match.captured(1), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    ASSERT_TRUE(stamp.isValid()) << match.captured(1).toStdString();
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(line.mid(match.capturedLength()), QStringLiteral("stamp\r\n"));
}

// In each case both WriteBootLog and LogError must return without throwing and leave the target as
// it was. A missing log folder is not created by a write.
TEST_F(BootLogTest, UnwritableTargetLosesTheLineSilently)
{
    const QString plainFile = FTemp.WriteFile(QStringLiteral("plain"), "keep");
    struct TCase
    {
        const char* Name;
        std::function<void()> Prepare;
        std::function<void()> Check;
    };
    const TCase cases[] = {
        {"log file name taken by a folder", [&] { QDir().mkpath(LogPath()); },
         [&] {
             EXPECT_TRUE(QFileInfo(LogPath()).isDir());
             EXPECT_TRUE(QDir(LogPath()).isEmpty());
         }},
        {"log folder below a plain file",
         [&] { BootLogFolder = plainFile + QStringLiteral("/ClientLog/"); },
         [&] { EXPECT_EQ(ReadAll(plainFile), QByteArray("keep")); }},
        {"log folder missing", [&] { BootLogFolder = FTemp.PathOf(QStringLiteral("gone/")); },
         [&] { EXPECT_FALSE(QFileInfo::exists(FTemp.PathOf(QStringLiteral("gone")))); }},
    };
    // Cases reassign BootLogFolder, so it is put back before each one.
    const QString folder = BootLogFolder;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        BootLogFolder = folder;
        c.Prepare();
        EXPECT_NO_THROW(WriteBootLog(QStringLiteral("lost")));
        EXPECT_NO_THROW(LogError(std::runtime_error("lost")));
        c.Check();
    }
    // A writable target afterwards gets its lines again.
    BootLogFolder = folder;
    // A new suffix avoids the VyrBoot.log path, which the first case left occupied by a folder.
    LogSuffix = QStringLiteral("again");
    WriteBootLog(QStringLiteral("kept"));
    EXPECT_EQ(LogTexts(ReadAll(LogPath(QStringLiteral("VyrBoot_again.log")))),
              QStringList({"kept"}));
}

TEST_F(BootLogTest, ReadOnlyLogFileLosesTheLineAndKeepsItsContent)
{
    WriteBootLog(QStringLiteral("before"));
    const QByteArray before = ReadAll(LogPath());
    // With only owner read permission the append must fail. Root can still write, so the probe
    // skips the test in that case.
    ASSERT_TRUE(QFile::setPermissions(LogPath(), QFile::ReadOwner | QFile::ReadUser));
    {
        QFile probe(LogPath());
        if (probe.open(QIODevice::WriteOnly | QIODevice::Append))
            GTEST_SKIP() << "this account writes read-only files (root)";
    }
    EXPECT_NO_THROW(WriteBootLog(QStringLiteral("lost")));
    EXPECT_EQ(ReadAll(LogPath()), before);
}

// With an empty BootLogFolder nothing is written, not even a bare file name relative to the
// current folder. The current folder is changed back before the check, so the test leaves it as it
// found it.
TEST_F(BootLogTest, NothingIsWrittenBeforeTheFolderIsKnown)
{
    const QString current = QDir::currentPath();
    const QString work = FTemp.MakeFolder(QStringLiteral("work"));
    ASSERT_TRUE(QDir::setCurrent(work));
    BootLogFolder.clear();
    EXPECT_NO_THROW(WriteBootLog(QStringLiteral("nowhere")));
    QDir::setCurrent(current);
    EXPECT_TRUE(QDir(work).isEmpty());
}

// LogError writes "ClassName: message". Standard exceptions are shown as "Exception", and
// Exception subclasses use their own ClassName(), as ENErrorLike's override shows.
TEST_F(BootLogTest, LogErrorWritesClassNameAndMessage)
{
    // Stands for the system's error class, which reports its own class name.
    class ENErrorLike : public Exception
    {
    public:
        using Exception::Exception;
        QString ClassName() const override { return QStringLiteral("ENError"); }
    };

    LogError(ENErrorLike(QStringLiteral("Не найден файл параметров \"/opt/client/Vyr2Clnt.ini\"")));
    LogError(std::runtime_error("boom"));
    LogError(EOleSysError(QStringLiteral("OLE error 80004004"), E_ABORT));
    EXPECT_EQ(LogTexts(ReadAll(LogPath())),
              QStringList({"ENError: Не найден файл параметров \"/opt/client/Vyr2Clnt.ini\"",
                           "Exception: boom", "EOleSysError: OLE error 80004004"}));
}
