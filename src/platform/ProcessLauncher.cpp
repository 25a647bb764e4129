#include "platform/ProcessLauncher.h"

#include "common/Exceptions.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

QString SystemErrorText(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

[[noreturn]] void RaiseCannotStart(const QString& AProgram, const QString& AReason)
{
    throw Exception(QStringLiteral("Cannot start \"%1\": %2").arg(AProgram, AReason));
}

// RAII for the two spawn structures, whose destroy functions must run on every path.
class TSpawnSetup final
{
public:
    TSpawnSetup()
    {
        ::posix_spawnattr_init(&Attributes);
        ::posix_spawn_file_actions_init(&Actions);
    }
    ~TSpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&Actions);
        ::posix_spawnattr_destroy(&Attributes);
    }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;

    posix_spawnattr_t Attributes;
    posix_spawn_file_actions_t Actions;
};

// The child is ours until it ends; waiting for it here keeps it from staying a zombie without
// taking over SIGCHLD, which belongs to the whole process (and to QProcess).
void ReapInBackground(pid_t APid) noexcept
{
    try {
        std::thread([APid] {
            int status = 0;
            while (::waitpid(APid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the program runs all the same, and its entry is cleared when
        // this process ends.
    }
}

int OpenPidHandle(pid_t APid)
{
    if (APid <= 0) {
        errno = ESRCH;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_pidfd_open, APid, 0));
}

} // namespace

pid_t StartDetachedProcess(const QString& AProgram, const QStringList& AArguments,
                           const QString& AWorkingDirectory, TChildReaping AReaping)
{
    if (AProgram.isEmpty())
        RaiseCannotStart(AProgram, QStringLiteral("no program file given"));
    // Made absolute before the child changes its folder, so that a relative name means the
    // same file for the caller and the child.
    const QByteArray program = QFile::encodeName(QFileInfo(AProgram).absoluteFilePath());
    const QByteArray folder = QFile::encodeName(AWorkingDirectory);

    std::vector<QByteArray> arguments;
    arguments.reserve(static_cast<std::size_t>(AArguments.size()) + 1);
    arguments.push_back(program);
    for (const QString& argument : AArguments) {
        if (argument.contains(QChar(0)))
            RaiseCannotStart(AProgram, QStringLiteral("an argument contains a null character"));
        arguments.push_back(argument.toUtf8());
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    TSpawnSetup setup;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    int error = ::posix_spawnattr_setflags(
        &setup.Attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0)
        error = ::posix_spawnattr_setsigmask(&setup.Attributes, &noSignals);
    if (error == 0)
        error = ::posix_spawnattr_setsigdefault(&setup.Attributes, &allSignals);
    if (error == 0)
        error = ::posix_spawn_file_actions_addopen(&setup.Actions, STDIN_FILENO, "/dev/null",
                                                   O_RDONLY, 0);
    if (error == 0 && !folder.isEmpty())
        error = ::posix_spawn_file_actions_addchdir_np(&setup.Actions, folder.constData());
    if (error != 0)
        RaiseCannotStart(AProgram, SystemErrorText(error));

    pid_t pid = 0;
    // glibc reports a failed file action or exec through the return value, so a missing
    // program or folder is an error here rather than a child that dies at once.
    error = ::posix_spawn(&pid, program.constData(), &setup.Actions, &setup.Attributes, argv.data(),
                          environ);
    if (error != 0)
        RaiseCannotStart(AProgram, SystemErrorText(error));
    if (AReaping == TChildReaping::Background)
        ReapInBackground(pid);
    return pid;
}

void ReapChildInBackground(pid_t APid) noexcept
{
    ReapInBackground(APid);
}

bool WaitForChild(pid_t APid, int ATimeoutMs, int& AStatus)
{
    // The child is ours and not reaped yet, so its pid cannot have been reused.
    TProcessWaiter waiter(APid);
    if (waiter.IsOpen() && waiter.Wait(ATimeoutMs) != TProcessWaitResult::Ended)
        return false;
    const auto reaped = [APid, &AStatus](int AFlags) {
        pid_t ended = -1;
        do {
            ended = ::waitpid(APid, &AStatus, AFlags);
        } while (ended < 0 && errno == EINTR);
        return ended == APid;
    };
    if (waiter.IsOpen())
        return reaped(0);
    // Without a process handle (an old kernel): a look now and one after the time-out.
    if (reaped(WNOHANG))
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ATimeoutMs, 0)));
    return reaped(WNOHANG);
}

TProcessWaiter::TProcessWaiter(pid_t APid)
{
    FHandle = OpenPidHandle(APid);
    if (FHandle < 0)
        FOpenError = errno;
}

TProcessWaiter::~TProcessWaiter()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

TProcessWaitResult TProcessWaiter::Wait(int ATimeoutMs)
{
    if (FHandle < 0)
        return TProcessWaitResult::CannotOpen;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeoutMs < 0 ? 0 : ATimeoutMs);
    pollfd entry{FHandle, POLLIN, 0};
    for (;;) {
        int timeout = -1;
        if (ATimeoutMs >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        const int ready = ::poll(&entry, 1, timeout);
        if (ready > 0)
            return (entry.revents & POLLIN) != 0 ? TProcessWaitResult::Ended
                                                 : TProcessWaitResult::Failed;
        if (ready == 0)
            return TProcessWaitResult::TimedOut;
        // A signal cuts the wait short; the rest of the time-out still applies.
        if (errno != EINTR)
            return TProcessWaitResult::Failed;
    }
}

TProcessWaitResult WaitForProcess(pid_t APid, int ATimeoutMs)
{
    TProcessWaiter waiter(APid);
    return waiter.Wait(ATimeoutMs);
}
