#pragma once

// Starting programs and waiting for processes.
//
// `StartDetachedProcess` runs a program file itself (never through a shell) in a session of its
// own, so that it outlives this process and gets no signals from our terminal. Its standard input
// is /dev/null; standard output and error are ours; it gets this process's environment with every
// signal at its default action and none blocked. A background thread of this process waits for
// the child and reaps it the moment it ends, so a started program never lingers as a zombie;
// callers therefore must not call waitpid on the returned id themselves, and may see a
// short-lived child as "cannot open" in `TProcessWaiter`, just as a process that ended earlier.
//
// `TProcessWaiter` waits for any process of which this user may see the end, ours or not,
// through a pidfd: a handle to exactly that process, which a later process of the same number
// cannot be mistaken for.
//
// Any thread.

#include <QString>
#include <QStringList>
#include <sys/types.h>

// Starts AProgram with AArguments (not including the program itself, which becomes argument 0)
// in the working folder AWorkingDirectory (empty: ours). A relative AProgram is taken from our
// current folder. Returns the new process's id. Raises `Exception` "Cannot start \"<program>\":
// <system error text>" when the program cannot be run (missing, not executable, not a program,
// working folder missing, ...).
pid_t StartDetachedProcess(const QString& AProgram, const QStringList& AArguments,
                           const QString& AWorkingDirectory = QString());

enum class TProcessWaitResult {
    Ended,      // the process has ended
    TimedOut,   // still running when the time-out passed
    CannotOpen, // no such process (it may have ended and been reaped already) or no right to it
    Failed      // the wait itself failed
};

class TProcessWaiter final
{
public:
    // Opens a handle to the process; `IsOpen` says whether that worked.
    explicit TProcessWaiter(pid_t APid);
    ~TProcessWaiter();

    TProcessWaiter(const TProcessWaiter&) = delete;
    TProcessWaiter& operator=(const TProcessWaiter&) = delete;

    bool IsOpen() const noexcept { return FHandle >= 0; }
    // The system's reason when the handle could not be opened (errno), else 0.
    int OpenError() const noexcept { return FOpenError; }

    // Waits up to ATimeoutMs milliseconds (negative: without limit) for the process to end.
    // May be called again after a time-out. `CannotOpen` when the handle is not open.
    TProcessWaitResult Wait(int ATimeoutMs);

private:
    int FHandle = -1;
    int FOpenError = 0;
};

// Opens a waiter for APid and waits once.
TProcessWaitResult WaitForProcess(pid_t APid, int ATimeoutMs);
