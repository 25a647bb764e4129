#pragma once

// The process environment of the start-up: every process-wide value and hook that the other
// modules take for granted once the start-up has run. Main thread, once, after the application
// object exists.

#include <QString>

// The client executable of this installation: the program folder + "MainController.exe".
QString ClientExePath();

// Sets up, in order: the settings file path, the COM libraries (unless this is "updater.exe"),
// the registry root, the instance and its session end handler, the global UpdaterParams and the
// display formats. Raises what a step raises; the steps done stay done. AReadOnlySettings (a dry
// run): no registry key is copied and UpdaterParams keeps changes in memory, so nothing reaches
// the registry.
void InitProcessEnvironment(const QString& AClientExePath, bool AReadOnlySettings = false);

// Raises ENError (code -1) "Не найден файл параметров "<IniFileName>"", written to the boot log
// first, when the connection settings file does not exist.
void RequireSettingsFile();

// Module finalisation: undoes InitInstance (the session end handler and the instance name) and
// frees UpdaterParams. Never raises.
void DoneProcessEnvironment() noexcept;
