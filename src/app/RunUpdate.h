#pragma once

// One update run and the client's restart.
//
// The client starts the updater with its own switches, "/ROOTPROCESS:" + its process id,
// "/UPDATEMODE" and, for a shared-folder update, "/UPDATESHAREPATH:" + the folder. RunUpdate then
// waits in a small progress window until that process has ended, picks the engine the effective
// update kind asks for, brings the required resources (all but "UPDATER") up to date, reports a
// failure in the boot log and a message box, and under "/UPDATEMODE" starts "MainController.exe"
// again with the switches it was given, less "/UPDATEMODE", plus "/AFTERUPDATE". The settings
// window runs the same routine interactively.
//
// Everything here runs on the main thread, with a QApplication and the global UpdaterParams; the
// waits process pending window messages between their steps.

#include "platform/ProcessLauncher.h"
#include "update/UpdateKind.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TUpdateEngine;

// One update run.
//  1. "Controller stopping..." to the boot log; WaitForRootProcess.
//  2. The source: ChooseUpdatePath(UpdaterParams' effective UpdateKind); "Update kind: " + the
//     kind to the boot log. An empty path means the application server, otherwise the shared
//     folder (CreateUpdateEngine, update/UpdateEngineFactory.h).
//  3. Prepare; then GetResourceNames less "UPDATER", and Update with them; Finish runs however
//     that ends.
//  4. AInteractive: the information box "Процесс обновления завершен".
//  5. Under "/UPDATEMODE": RestartClient.
// The run is noted in the run report (app/RunReport.h): kind and source before the engine runs,
// the outcome (Updated or UpToDate) after it.
// A failure of steps 1 to 5 raised as `Exception` (ENError and the silent abort included): the
// text "Ошибка в процессе обновления. \n\rТекст ошибки: " + GetErrorMessage(error) goes to the
// boot log, followed by "Error details: " + the ENError's Info when it has one that differs from
// its Msg (a file error's system reason); the outcome UpdateFailed is noted with both texts; the
// text goes to an error box; then under "/UPDATEMODE" the client is started again and RunUpdate
// returns normally, otherwise the error is raised again. Other exceptions pass through untouched.
// When the program ends (IsProgramEnding: the session ends, or the server closed the
// application) while the client is awaited, RunUpdate returns without updating; at its end no box
// is shown and no client started.
void RunUpdate(bool AInteractive);

// The shared folder for an update of kind AUpdateKind, empty for the application server:
//   Share     UpdaterParams' Path;
//   ExPathes  the value of "/UPDATESHAREPATH"; when that is empty and "/UPDATEMODE" is absent,
//             TUpdateEngine::LookupPath(UpdaterParams' ExPathes) without raising (which logs
//             when nothing is reachable);
//   any other kind: empty.
QString ChooseUpdatePath(TUpdateKind AUpdateKind);

// Waits for the process named by "/ROOTPROCESS" (decimal; "0" when absent) to end. Returns at
// once for 0 and for a process that cannot be opened (ended already, or not ours to watch).
// Otherwise shows a TProgForm captioned "Обновление файлов программы" with the status
// "Ожидание завершения клиента" and waits up to 100 times one second, each wait followed by
// SetStatus("Ожидание завершения клиента"), so the bar counts the waits; the window is freed
// however the wait ends. Raises `EConvertError` ("'<text>' is not a valid integer value") for a
// value that is not a number, and `Exception` "Не дождались завершения родительского процесса"
// when the process is still running after the last wait or a wait fails. The end of the session
// ends the wait early, without an error.
void WaitForRootProcess();

// Starts the client again: waits up to ten times one second while IsInstanceRunning reports the
// client's instance (processing window messages), removes "/UPDATEMODE" from the switch list (the
// bare entry, or else the first "/UPDATEMODE:value", RemoveSwitchOrValue), then starts
// TUpdateEngine::GetExePath() + "MainController.exe" detached, without a shell, in that folder,
// with the remaining switches plus "/AFTERUPDATE" as its argument vector. "Start client: " + the
// arguments as command-line text goes to the boot log first. A client that cannot be started is
// logged (LogError) and not raised. Raises what IsInstanceRunning raises. In a session that ends
// nothing is started: the wait stops and "Start client: skipped, the session ends" goes to the boot
// log instead; after the server closed the application, "Start client: skipped, the application was
// closed".
void RestartClient();

// Removes the first element of ANames that equals AName exactly (letter case counts), keeping
// the order of the rest; false when there is none.
bool RemoveName(QStringList& ANames, const QString& AName);

// One wait of WaitForRootProcess for the process behind AWaiter, up to AMilliseconds.
using TRootProcessWaitProc =
    std::function<TProcessWaitResult(TProcessWaiter& AWaiter, int AMilliseconds)>;
// Replaces that wait (null: AWaiter.Wait(AMilliseconds)). For tests, which must not sleep.
void SetRootProcessWaitProc(TRootProcessWaitProc AProc);

// The pause of RestartClient while the client's instance still runs (null: sleeping
// AMilliseconds). For tests.
using TRestartSleepProc = std::function<void(int AMilliseconds)>;
void SetRestartSleepProc(TRestartSleepProc AProc);
