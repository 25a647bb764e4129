/*
 * Watches the client restarted after an unattended update and decides from how it ends whether the
 * new release stays. A client still running at the limit, or one that exits with 0, drops the kept
 * release under the folder lock. A non-zero exit or a crash signal puts the kept release back and
 * starts the client again. Any other signal leaves the kept release for later. The wait is cut
 * into short slices so that events are processed and a session's end is noticed. The --rollback
 * path reverts on demand and reads a flag that the entry point sets through SetRollbackRequested.
 */
#include "app/HealthCheck.h"

#include "app/RunUpdate.h"
#include "common/Exceptions.h"
#include "common/NError.h"
#include "platform/ProcessLauncher.h"
#include "runtime/ApplicationClose.h"
#include "runtime/BootLog.h"
#include "runtime/RunReport.h"
#include "server/ConnectionSettings.h"
#include "server/NServerTask.h"
#include "update/FolderLock.h"
#include "update/KeptRelease.h"
#include "update/ReleaseRevert.h"
#include "update/UpdateEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace {

// Upper bound for HealthCheckSeconds: a larger value switches the check off rather than being
// clamped, so 7200 gives 0.
const int MaxHealthCheckSeconds = 3600;
bool RollbackAsked = false;
// How often the watch looks at the session's end meanwhile.
const int WatchSliceMs = 100;

// Signals by which a program ends on a fault of its own, not because someone ended it.
bool IsCrashSignal(int ASignal)
{
    // SIGTERM, SIGKILL, SIGINT and SIGHUP are not listed, so a client ended by them counts as
    // ended from outside and the check stays undecided.
    switch (ASignal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
        return true;
    default:
        return false;
    }
}

QString SignalText(int ASignal)
{
    // sigdescr_np returns null for a number it has no description for, hence the fallback with the
    // bare number.
    const char* description = sigdescr_np(ASignal);
    return description
               ? QStringLiteral("signal %1 (%2)").arg(ASignal).arg(QLatin1String(description))
               : QStringLiteral("signal %1").arg(ASignal);
}

QString SecondsText(qint64 AMilliseconds)
{
    // One decimal place: 12345 ms gives "12.3 s".
    return QString::number(double(AMilliseconds) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// The kept release is the installed one's no longer: the files go, nothing is noted.
void DropKeptRelease(const QString& AFolder, const QString& ARelease)
{
    try {
        // The lock is held across both the read and the discard, so the kept state cannot change
        // between the check and the removal.
        const TFolderLock lock(AFolder, TFolderLock::DefaultWait());
        const std::optional<TKeptRelease> kept = ReadKeptRelease(AFolder);
        // Another update came meanwhile: its kept release is its own.
        if (kept && kept->State == TKeptState::Watching && kept->Release == ARelease)
            DiscardKeptRelease(AFolder);
    } catch (const std::exception& e) {
        LogError(e);
    }
}

// Puts the kept release back for AReason; false (logged) when that failed or there was none.
bool PutBackKeptRelease(const QString& AFolder, const QString& AReason, const QString& ARelease)
{
    try {
        // False here means there was no kept release to put back.
        if (!RequestRevert(AFolder, AReason, ARelease))
            return false;
        // The files the revert copies and deletes are its own; the record keeps the update's.
        const int copied = RunReport().Copied;
        const int deleted = RunReport().Deleted;
        CompletePendingRevert(AFolder);
        RunReport().Copied = copied;
        RunReport().Deleted = deleted;
        return true;
    } catch (const Exception& e) {
        // Only Exception is caught; anything else goes on to the caller.
        WriteBootLog(QStringLiteral("The previous release could not be put back: ") +
                     GetErrorMessage(e));
        return false;
    }
}

} // namespace

int HealthCheckSeconds()
{
    const std::optional<qint64> seconds =
        ConnectionParamNumber(QStringLiteral("HealthCheckSeconds"));
    // Zero, negative, non-numeric or over-limit values all give 0: 3600 passes, 3601 turns the
    // check off.
    return seconds && *seconds > 0 && *seconds <= MaxHealthCheckSeconds ? int(*seconds) : 0;
}

void RestartClientWithHealthCheck(int ASeconds, const QString& ARelease)
{
    const QString folder = TUpdateEngine::GetExePath();
    // With Caller reaping, this function must reap the child itself, which every path below does
    // through WaitForChild or ReapChildInBackground. A result of zero or less means nothing was
    // started and there is nothing to watch.
    const pid_t client = RestartClient(TChildReaping::Caller);
    if (client <= 0)
        return;
    WriteBootLog(QStringLiteral("Health check: watching the client for %1 s").arg(ASeconds));
    QElapsedTimer watched;
    watched.start();
    int status = 0;
    bool ended = false;
    while (!ended && watched.elapsed() < qint64(ASeconds) * 1000) {
        QCoreApplication::processEvents();
        if (IsProgramEnding()) {
            WriteBootLog(QStringLiteral("Health check: stopped, the session ends; the previous "
                                        "release stays kept"));
            ReapChildInBackground(client);
            return;
        }
        const qint64 left = qint64(ASeconds) * 1000 - watched.elapsed();
        // Each wait lasts at most WatchSliceMs and never longer than what remains: with 40 ms left
        // it waits 40. The lower bound of 0 covers a limit passed between the loop test and this
        // subtraction.
        ended = WaitForChild(client, int(qBound<qint64>(0, left, qint64(WatchSliceMs))), status);
    }
    const QString after = SecondsText(watched.elapsed());
    if (!ended) {
        // The client outlived the check; it is reaped in the background so that its later end
        // leaves no zombie.
        ReapChildInBackground(client);
        WriteBootLog(QStringLiteral("Health check: passed, the client runs after %1 s; the "
                                    "previous release is no longer kept")
                         .arg(ASeconds));
        DropKeptRelease(folder, ARelease);
        return;
    }
    QString reason;
    // An exit with 0, or a signal not in IsCrashSignal, leaves the reason empty and is handled
    // just below.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        reason = QStringLiteral("the client ended with exit code %1 after %2")
                     .arg(WEXITSTATUS(status))
                     .arg(after);
    else if (WIFSIGNALED(status) && IsCrashSignal(WTERMSIG(status)))
        reason = QStringLiteral("the client ended with %1 after %2")
                     .arg(SignalText(WTERMSIG(status)), after);
    if (reason.isEmpty()) {
        if (WIFEXITED(status)) {
            WriteBootLog(QStringLiteral("Health check: passed, the client ended normally after %1")
                             .arg(after));
            DropKeptRelease(folder, ARelease);
        } else {
            // Ended from outside (a logout, an administrator): that says nothing of the release.
            WriteBootLog(QStringLiteral("Health check: undecided, the client was ended by %1 "
                                        "after %2; the previous release stays kept")
                             .arg(SignalText(WTERMSIG(status)), after));
        }
        return;
    }
    WriteBootLog(QStringLiteral("Health check: failed, ") + reason);
    // When the put-back fails, no outcome is noted and no client is started, because the new
    // release's client has already ended.
    if (!PutBackKeptRelease(folder, reason, ARelease))
        return;
    NoteRunOutcome(TRunOutcome::Reverted,
                   QStringLiteral("Health check failed: ") + reason +
                       QStringLiteral("; the previous release was put back"));
    // Default reaping: the restored release's client is not watched.
    RestartClient();
}

void SetRollbackRequested(bool AValue)
{
    RollbackAsked = AValue;
}

bool RollbackRequested()
{
    return RollbackAsked;
}

void RollBackToKeptRelease()
{
    const QString folder = TUpdateEngine::GetExePath();
    WriteBootLog(QStringLiteral("Rollback asked for"));
    try {
        // Called without a release name, so whatever release is kept is put back.
        if (!RequestRevert(folder, QStringLiteral("put back by --rollback"))) {
            const QString text = QStringLiteral("No previous release is kept in ") + folder;
            std::fprintf(stderr, "%s\n", text.toUtf8().constData());
            NoteRunOutcome(TRunOutcome::NothingToRollBack, text);
            return;
        }
        CompletePendingRevert(folder);
        // Success goes to standard output, while failures go to standard error.
        std::puts("The previous release was put back");
        NoteRunOutcome(TRunOutcome::RolledBack);
    } catch (const Exception& e) {
        const QString text =
            QStringLiteral("The previous release could not be put back: ") + GetErrorMessage(e);
        WriteBootLog(text);
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        // The run report gets the bare error message, without the prefix that the console line
        // carries.
        NoteRunOutcome(TRunOutcome::UpdateFailed, GetErrorMessage(e));
    }
}
