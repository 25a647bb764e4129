/*
 * Tests for starting a detached program and waiting for a process to end. StartDetachedProcess is
 * checked for a new session, for arguments passed exactly, for the working folder, for empty
 * standard input, for how a relative program path is resolved, and for the error messages it
 * raises. Children report back by writing a file, which WaitForFile polls for. TProcessWaiter and
 * WaitForProcess are checked on processes forked here and left unreaped, so that their end can be
 * seen without a race. ProcessState reads /proc to tell whether a process is gone.
 */
#include "platform/ProcessLauncher.h"
#include "common/Exceptions.h"
#include "support/TempFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Waits until AFileName exists (children write their report under another name and rename it,
// so an existing file is complete). False when it does not appear within a generous time.
bool WaitForFile(const QString& AFileName)
{
    // The 30 s deadline and the 10 ms poll interval bound the wait, and the file's existence is
    // checked before each poll.
    QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(AFileName)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

// A stand-in child that reports through a file: "$1" is the report's path; the rest of the
// script runs with the arguments after it.
QStringList ShellReport(const QString& AScript, const QString& AReport,
                        const QStringList& AArguments = {})
{
    // With sh -c, the word after the script becomes $0, so the report path is $0 and the extra
    // arguments become $1 onward, which is what "$@" expands to. Output goes to "$0.part" and is
    // renamed only when the script succeeds.
    return QStringList{QStringLiteral("-c"),
                       QStringLiteral("{ ") + AScript +
                           QStringLiteral("; } > \"$0.part\" && mv \"$0.part\" \"$0\""),
                       AReport} +
           AArguments;
}

// Returns the state letter from /proc/<pid>/stat ('R', 'S', 'Z' and so on), 0 when the file cannot
// be opened, and '?' when the text does not have the expected shape.
char ProcessState(pid_t APid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(APid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0; // gone
    const QByteArray text = stat.readAll();
    // The command name sits in parentheses and may itself contain ')'. The last ')' is therefore
    // searched for, and the state letter is the character two past it, after the space.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text.at(close + 2) : '?';
}

TEST(ProcessLauncherTest, StartsTheProgramInASessionOfItsOwn)
{
    const pid_t pid = StartDetachedProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_GT(pid, 0);
    // getsid returning the child's own pid means the child leads its own session. Comparing with
    // getsid(0) shows it is not the test's session.
    EXPECT_EQ(::getsid(pid), pid) << "the child leads a new session";
    EXPECT_NE(::getsid(pid), ::getsid(0));

    TProcessWaiter waiter(pid);
    ASSERT_TRUE(waiter.IsOpen());
    // A zero timeout checks without blocking and reports TimedOut while sleep 60 is still running.
    EXPECT_EQ(waiter.Wait(0), TProcessWaitResult::TimedOut);
    EXPECT_EQ(waiter.Wait(20), TProcessWaitResult::TimedOut) << "a wait may be repeated";
    // SIGTERM ends sleep, and the waiter must then report Ended well within the 60 s the sleep
    // would otherwise take.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(waiter.Wait(30000), TProcessWaitResult::Ended);
}

TEST(ProcessLauncherTest, ArgumentsReachTheProgramUnchanged)
{
    TempFolder folder;
    const QString report = folder.PathOf(QStringLiteral("args"));
    // The arguments include spaces, quotes, an empty string, non-ASCII text and shell syntax. If
    // any of them went through a shell, the touch would create a file named injected.
    const QStringList arguments = {
        QStringLiteral("a b"),          QStringLiteral("$(touch injected)"),
        QStringLiteral("\"q\""),        QString(),
        QStringLiteral("/AFTERUPDATE"), QStringLiteral("Привет"),
        QStringLiteral("*; ls |"),
    };
    // The folder is passed as the working folder. The report path is absolute, so it does not
    // depend on it.
    StartDetachedProcess(QStringLiteral("/bin/sh"),
                         ShellReport(QStringLiteral("printf '[%s]\\n' \"$@\""), report, arguments),
                         folder.Path());
    ASSERT_TRUE(WaitForFile(report));

    QString expected;
    for (const QString& argument : arguments)
        expected += QLatin1Char('[') + argument + QStringLiteral("]\n");
    // Each argument appears in brackets on its own line, so an empty argument shows as "[]" and a
    // split argument would show as two lines.
    EXPECT_EQ(QString::fromUtf8(folder.ReadFile(QStringLiteral("args"))), expected);
    EXPECT_FALSE(folder.Exists(QStringLiteral("injected")));
}

TEST(ProcessLauncherTest, WorkingFolderAndStandardInputOfTheChild)
{
    TempFolder folder;
    const QString work = folder.MakeFolder(QStringLiteral("work dir"));
    const QString report = folder.PathOf(QStringLiteral("pwd"));
    StartDetachedProcess(QStringLiteral("/bin/sh"),
                         ShellReport(QStringLiteral("pwd; cat; echo end"), report), work);
    ASSERT_TRUE(WaitForFile(report));
    // The expected text is the canonical form of the working folder, followed by "end".
    EXPECT_EQ(folder.ReadFile(QStringLiteral("pwd")),
              QFile::encodeName(QFileInfo(work).canonicalFilePath()) + "\nend\n")
        << "standard input is empty";
}

// The tool prints its working folder. A match with work shows the child ran in work, while the
// relative name "tool" was found in the test's own current folder, bin.
TEST(ProcessLauncherTest, ARelativeProgramIsTakenFromOurFolderNotTheChilds)
{
    TempFolder folder;
    const QString tool = folder.WriteFile(
        QStringLiteral("bin/tool"), "#!/bin/sh\npwd > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    ASSERT_TRUE(
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString work = folder.MakeFolder(QStringLiteral("work"));
    const QString report = folder.PathOf(QStringLiteral("report"));

    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.PathOf(QStringLiteral("bin"))));
    // The current folder is restored whether or not the start throws, because it is process-wide
    // and would affect later tests.
    try {
        StartDetachedProcess(QStringLiteral("tool"), {report}, work);
    } catch (...) {
        QDir::setCurrent(previous);
        throw;
    }
    QDir::setCurrent(previous);
    ASSERT_TRUE(WaitForFile(report));
    EXPECT_EQ(folder.ReadFile(QStringLiteral("report")).trimmed(),
              QFile::encodeName(QFileInfo(work).canonicalFilePath()));
}

TEST(ProcessLauncherTest, FailuresRaiseWithTheSystemsReason)
{
    TempFolder folder;
    const QString plain = folder.WriteFile(QStringLiteral("plain"), "#!/bin/sh\nexit 0\n");
    const QString noShebang = folder.WriteFile(QStringLiteral("script"), "echo hi\n");
    // This file gets owner read and execute but has no #! line. The expected error is the one exec
    // itself gives, so the launcher must not hand the file to a shell.
    QFile::setPermissions(noShebang, QFile::ReadOwner | QFile::ExeOwner);
    const QString missingFolder = folder.PathOf(QStringLiteral("no such folder"));

    struct Case
    {
        const char* Name;
        QString Program;
        QStringList Arguments;
        QString Folder;
        QString Message;
    };
    // Each case names the input and the exact message. The system's reason is the strerror text
    // for the errno of the failing step, and the last two cases are rejected with the launcher's
    // own wording.
    const Case cases[] = {
        {"missing program",
         folder.PathOf(QStringLiteral("nothing")),
         {},
         {},
         QStringLiteral("Cannot start \"%1\": No such file or directory")
             .arg(folder.PathOf(QStringLiteral("nothing")))},
        {"not executable",
         plain,
         {},
         {},
         QStringLiteral("Cannot start \"%1\": Permission denied").arg(plain)},
        {"no shell fallback for a script without #!",
         noShebang,
         {},
         {},
         QStringLiteral("Cannot start \"%1\": Exec format error").arg(noShebang)},
        {"missing working folder",
         QStringLiteral("/bin/true"),
         {},
         missingFolder,
         QStringLiteral("Cannot start \"/bin/true\": No such file or directory")},
        {"no program",
         QString(),
         {},
         {},
         QStringLiteral("Cannot start \"\": no program file given")},
        {"null character",
         QStringLiteral("/bin/true"),
         {QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
         {},
         QStringLiteral("Cannot start \"/bin/true\": an argument contains a null character")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            // The call must throw. Reaching ADD_FAILURE means the program started when it should
            // not have.
            StartDetachedProcess(c.Program, c.Arguments, c.Folder);
            ADD_FAILURE() << "started";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST(ProcessLauncherTest, AStartedProgramDoesNotStayAZombie)
{
    // /bin/true exits at once, and its /proc entry disappears only after its exit status has been
    // collected.
    const pid_t pid = StartDetachedProcess(QStringLiteral("/bin/true"), {});
    QDeadlineTimer deadline(30000);
    char state = ProcessState(pid);
    // The loop polls until the entry is gone or the deadline passes. An unreaped child would keep
    // showing state 'Z' until the deadline.
    while (state != 0 && !deadline.hasExpired()) {
        QThread::msleep(10);
        state = ProcessState(pid);
    }
    EXPECT_EQ(state, 0) << "the child is still there in state " << state;
}

// Children made here with fork stay unreaped until the test reaps them, so their end can be
// waited for without a race.
pid_t ForkSleeper()
{
    // The child blocks in pause until a signal arrives. _exit avoids running the test process's
    // atexit handlers in the copy.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    return pid;
}

TEST(ProcessLauncherTest, WaiterSeesAProcessEnd)
{
    const pid_t pid = ForkSleeper();
    ASSERT_GT(pid, 0);
    TProcessWaiter waiter(pid);
    ASSERT_TRUE(waiter.IsOpen());
    EXPECT_EQ(waiter.OpenError(), 0);
    // The waiter and the free function WaitForProcess must agree on a running process. With a zero
    // timeout, both report TimedOut.
    EXPECT_EQ(waiter.Wait(0), TProcessWaitResult::TimedOut);
    EXPECT_EQ(WaitForProcess(pid, 0), TProcessWaitResult::TimedOut);

    ::kill(pid, SIGKILL);
    EXPECT_EQ(waiter.Wait(30000), TProcessWaitResult::Ended);
    EXPECT_EQ(waiter.Wait(0), TProcessWaitResult::Ended) << "an ended process stays ended";
    // A killed but unreaped child still exists as a zombie, so the free function still finds it
    // and reports it ended.
    EXPECT_EQ(WaitForProcess(pid, 0), TProcessWaitResult::Ended) << "not reaped yet";
    // Reaping comes only after the checks above. Until then the pid cannot be reused by another
    // process.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);

    // Once reaped, the pid names no process, so the free function can no longer open it. The
    // waiter opened its handle earlier and keeps the result.
    EXPECT_EQ(WaitForProcess(pid, 0), TProcessWaitResult::CannotOpen) << "gone";
    EXPECT_EQ(waiter.Wait(0), TProcessWaitResult::Ended) << "the handle still knows";
}

TEST(ProcessLauncherTest, NoSuchProcessCannotBeOpened)
{
    // Zero and negative pids name process groups or all processes for kill and waitpid, so each
    // must be refused. The waiter then reports a nonzero open error and CannotOpen even with a
    // timeout.
    for (const pid_t pid : {pid_t{0}, pid_t{-1}, pid_t{-42}}) {
        SCOPED_TRACE(pid);
        TProcessWaiter waiter(pid);
        EXPECT_FALSE(waiter.IsOpen());
        EXPECT_NE(waiter.OpenError(), 0);
        EXPECT_EQ(waiter.Wait(1000), TProcessWaitResult::CannotOpen);
    }
}

} // namespace
