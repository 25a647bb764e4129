#pragma once

// The small start-up steps of the process environment: the connection settings file, the
// program's own name, the display formats and two environment probes. Main thread, once, at
// start-up (the probes anywhere).

#include <QString>

// The running program's own file (its absolute path) and its folder, with "/" at the end.
QString ProgramFileName();
QString ProgramFolder();

// IniFileName := the "/INI" value as given, else the settings file beside the program.
// Idempotent.
void InitIniPath();

// True when the file name of the program's own file, lower-cased, is "updater.exe".
bool IsUpdaterExe();

// Sets the display formats to FixedDisplayFormats().
void InitDisplayFormats();

// Always false: the program never runs inside a development environment.
bool IsDesignEnvironment();
