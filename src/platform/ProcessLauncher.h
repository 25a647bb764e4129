#pragma once

// Starting programs and waiting for processes. Any thread.

#include <QString>
#include <QStringList>
#include <sys/types.h>

// Who waits for the end of a started child: a background thread, or the caller (WaitForChild,
// or ReapChildInBackground once it no longer cares).
enum class TChildReaping { Background, Caller };

// Runs AProgram (relative to our current folder; no shell) with AArguments in AWorkingDirectory
// (empty: ours), in a session of its own that outlives us: stdin /dev/null, our stdout/stderr and
// environment, default signal handling. Returns its pid. With TChildReaping::Background a
// background thread reaps it: never waitpid it, and expect TProcessWaiter to see a short-lived
// child as CannotOpen. Raises Exception when the program cannot be started.
pid_t StartDetachedProcess(const QString& AProgram, const QStringList& AArguments,
                           const QString& AWorkingDirectory = QString(),
                           TChildReaping AReaping = TChildReaping::Background);

// Hands the end of a child started with TChildReaping::Caller to a background thread.
void ReapChildInBackground(pid_t APid) noexcept;

// Waits up to ATimeoutMs milliseconds for the child APid, started with TChildReaping::Caller, to
// end, and reaps it: true with its wait status (waitpid's) in AStatus once it has ended, false
// while it still runs or when it cannot be waited for (errno).
bool WaitForChild(pid_t APid, int ATimeoutMs, int& AStatus);

enum class TProcessWaitResult {
    Ended,      // the process has ended
    TimedOut,   // still running when the time-out passed
    CannotOpen, // no such process (it may have ended and been reaped already) or no right to it
    Failed      // the wait itself failed
};

// Waits for any process whose end this user may see, through a pidfd, so a later process with
// the same number is never mistaken for it.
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
