#pragma once

// The process environment of the start-up: every process-wide value and hook that the other
// modules take for granted once the start-up has run. Main thread, once, after the application
// object exists.

#include <QString>

// The client executable of this installation: the program folder + "MainController.exe".
QString ClientExePath();

// In this order:
// 1. InitIniPath: IniFileName becomes the full path of the connection settings file;
// 2. RegisterLibraries(ProgramFolder()), unless this program's file is "updater.exe"
// (IsUpdaterExe);
// 3. InitRegistryRoot(AClientExePath): Prefix, RegName, RegRoot, LogSuffix;
// 4. InitInstance: the instance name, its message and the session end handler;
// 5. TUpdaterParams::Init: the global UpdaterParams, under the final RegRoot;
// 6. InitDisplayFormats.
// (The window-procedure swap, shutdown priority and ghosting switch of other systems have no
// counterpart here.) Raises what the steps raise; the steps done so far stay done.
// AReadOnlySettings (a dry run): step 3 copies no registry key (InitRegistryRoot's AReadOnly) and
// UpdaterParams keeps its changes in memory (mdSetDefault), so nothing reaches the registry.
void InitProcessEnvironment(const QString& AClientExePath, bool AReadOnlySettings = false);

// Raises ENError (code -1) "Не найден файл параметров "<IniFileName>"", written to the boot log
// first, when the connection settings file does not exist.
void RequireSettingsFile();

// Module finalisation: undoes InitInstance (the session end handler and the instance name) and
// frees UpdaterParams. Never raises.
void DoneProcessEnvironment() noexcept;
