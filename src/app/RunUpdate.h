#pragma once

// One update run and the client's restart. The client starts the updater with its own switches,
// "/ROOTPROCESS:" + its pid, "/UPDATEMODE" and, for a shared-folder update, "/UPDATESHAREPATH:";
// under "/UPDATEMODE" the client is started again afterwards. The settings window runs the same
// routine interactively.
//
// Main thread only, with a QApplication and the global UpdaterParams; the waits process pending
// window messages.

#include "platform/ProcessLauncher.h"
#include "update/UpdateKind.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TUpdateEngine;

// One update run: waits for the client to end, runs the engine the effective update kind names
// over the required resources (all but "UPDATER"), notes the run in the run report, and under
// "/UPDATEMODE" restarts the client, with the health check of the release it installed when
// "HealthCheckSeconds" asks for one (HealthCheck.h). A failure raised as Exception (ENError and the
// silent abort included) is logged, noted and shown in an error box ("Ошибка в процессе обновления.
// \n\rТекст ошибки: " + the message); then under "/UPDATEMODE" the client is restarted and
// RunUpdate returns, otherwise the error is raised again. Other exceptions pass through. When the
// program ends meanwhile, it returns without a box or a restart.
void RunUpdate(bool AInteractive);

// The shared folder for AUpdateKind (Share: Path; ExPathes: "/UPDATESHAREPATH", or the first
// reachable folder of ExPathes without "/UPDATEMODE"); empty for the application server.
QString ChooseUpdatePath(TUpdateKind AUpdateKind);

// Waits, with a progress window, up to 100 s for the process "/ROOTPROCESS" names to end;
// returns at once when there is none or it cannot be watched, and early when the session ends.
// Raises EConvertError for a value that is not a number, and Exception "Не дождались завершения
// родительского процесса" when the process outlives the wait or a wait fails.
void WaitForRootProcess();

// Starts "MainController.exe" detached with this process's switches less "/UPDATEMODE" plus
// "/AFTERUPDATE", after waiting up to 10 s for the client's instance to end; AReaping says who
// waits for its end. Returns its pid; 0 when nothing is started: the session ends, the server
// closed the application, "--no-start", or a start that fails (logged, not raised). Raises what
// IsInstanceRunning raises.
pid_t RestartClient(TChildReaping AReaping = TChildReaping::Background);

// After a failed connection of an unattended run with nobody to answer (no display): waits for
// the client as RunUpdate does and starts it again as after a failed update, so that a server
// outage never leaves the user without a client. A failed wait is logged, not raised.
void RestartClientWithoutUpdate();

// "--no-start": the run updates and never starts the client (RestartClient logs the skip), and
// the settings window is never shown. Set once by the entry point.
void SetClientStartSuppressed(bool AValue);
bool ClientStartSuppressed();

// Removes the first element equal to AName (case counts); false when there is none.
bool RemoveName(QStringList& ANames, const QString& AName);

// One wait of WaitForRootProcess for the process behind AWaiter, up to AMilliseconds.
using TRootProcessWaitProc =
    std::function<TProcessWaitResult(TProcessWaiter& AWaiter, int AMilliseconds)>;
// Replaces that wait (null: AWaiter.Wait). For tests, which must not sleep.
void SetRootProcessWaitProc(TRootProcessWaitProc AProc);

// The pause of RestartClient while the client's instance still runs (null: sleeping
// AMilliseconds). For tests.
using TRestartSleepProc = std::function<void(int AMilliseconds)>;
void SetRestartSleepProc(TRestartSleepProc AProc);
